#!/usr/bin/env bash
# The floors of src/ hold: main.cc -> app -> board -> runtime -> dos -> host.
# Usage: scripts/check-floors.sh [ROOT]   (ROOT holds src/; default: this tree)
# Reads every `#include "floor/..."` line of ROOT/src and fails, listing each
# finding as "file:line: what", when a file includes a floor above its own,
# or when a program file of app (a test of app may look lower) includes dos
# or host past board and runtime.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
[ -d src ] || { echo "!! floors: no src/ in $root" >&2; exit 2; }

# Lowest first; main.cc, at src/ itself, stands above them all.
floors=(host dos runtime board app)
declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done
rank[main]=${#floors[@]}

found=0
mapfile -t files < <(find src -type f \( -name '*.cc' -o -name '*.h' \) | sort)
for file in "${files[@]}"; do
  own=${file#src/}
  case "$own" in
    */*) own=${own%%/*} ;;
    *) own=main ;;
  esac
  if [ -z "${rank[$own]+set}" ]; then
    echo "$file: in no floor (${floors[*]})"
    found=1
    continue
  fi
  while IFS=: read -r line included; do
    target=${included%%/*}
    [ -n "${rank[$target]+set}" ] && [ "$target" != main ] || continue  # not one of ours
    if [ "${rank[$target]}" -gt "${rank[$own]}" ]; then
      echo "$file:$line: $own includes $included, of the higher floor $target"
      found=1
    elif [ "$own" = app ] && [ "${rank[$target]}" -lt "${rank[runtime]}" ] &&
      [[ $file != *_test.cc ]]; then
      echo "$file:$line: app includes $included, past board and runtime"
      found=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
done
if [ "$found" -ne 0 ]; then
  echo "!! floors FAILED: the includes above break the floors" >&2
  exit 1
fi
echo "-- floors: ${#files[@]} files of src/ include no floor above their own, app none below runtime"
