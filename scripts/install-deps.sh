#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any named
# as arguments, when missing; each package is named once.
set -euo pipefail
needed=(build-essential cmake ninja-build libncurses-dev libgtest-dev libgmock-dev python3 python3-pyte tmux dosbox nasm strace "$@")
missing=()
for pkg in "${needed[@]}"; do
  [[ " ${missing[*]} " == *" $pkg "* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "== installing the missing Debian packages (${sudo_cmd:+sudo }apt-get install): ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" </dev/null
fi
