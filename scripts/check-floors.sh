#!/usr/bin/env bash
# The floors of src/ hold: main.cc -> app -> board -> runtime -> dos -> host.
# Usage: scripts/check-floors.sh [ROOT]   (ROOT holds src/; default: this tree)
# Reads every `#include "floor/..."` line of ROOT/src and fails, listing each
# finding as "file:line: what", when a file includes a floor above its own,
# or when a program file of app (a test of app may look lower) includes dos
# or host past board and runtime, or when modules include each other in a
# cycle (a module: a .h with its .cc; tests, *_test.cc, are left out).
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
edges=()  # "file:line file included" for each include of a program file (no test)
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
    [[ $file == *_test.cc ]] || edges+=("$file:$line ${file#src/} ${included}")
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
# Modules that include each other: one line for each set of them (a strongly
# connected component), naming the include it starts from and one way round.
cycles=$(printf '%s\n' "${edges[@]}" | python3 -c '
import sys
sys.setrecursionlimit(100000)
def module(path):
    return path.rsplit(".", 1)[0]
graph, where = {}, {}
for row in sys.stdin.read().split("\n"):
    if not row:
        continue
    place, source, target = row.split(" ")
    source, target = module(source), module(target)
    if source != target:
        graph.setdefault(source, set()).add(target)
        where.setdefault((source, target), place)
index, low, stack, on_stack, groups = {}, {}, [], set(), []
def visit(node):
    index[node] = low[node] = len(index)
    stack.append(node)
    on_stack.add(node)
    for next_node in sorted(graph.get(node, ())):
        if next_node not in index:
            visit(next_node)
            low[node] = min(low[node], low[next_node])
        elif next_node in on_stack:
            low[node] = min(low[node], index[next_node])
    if low[node] == index[node]:
        group = set()
        while True:
            member = stack.pop()
            on_stack.discard(member)
            group.add(member)
            if member == node:
                break
        if len(group) > 1:
            groups.append(group)
for node in sorted(graph):
    if node not in index:
        visit(node)
def way_round(start, group):
    path, seen = [start], {start}
    def walk(node):
        for next_node in sorted(graph.get(node, ()) & group):
            if next_node == start:
                return True
            if next_node not in seen:
                seen.add(next_node)
                path.append(next_node)
                if walk(next_node):
                    return True
                path.pop()
        return False
    walk(start)
    return path + [start]
for group in sorted(groups, key=min):
    path = way_round(min(group), group)
    print(where[(path[0], path[1])] + ": modules include each other: " + " -> ".join(path))
')
if [ -n "$cycles" ]; then
  echo "$cycles"
  found=1
fi
if [ "$found" -ne 0 ]; then
  echo "!! floors FAILED: the includes above break the floors" >&2
  exit 1
fi
echo "-- floors: ${#files[@]} files of src/ include no floor above their own, app none below runtime, and no modules include each other"
