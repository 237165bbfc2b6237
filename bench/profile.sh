#!/usr/bin/env bash
# profile.sh [AREAS [FILES]]
# Where a run of quendar spends its time: builds it with frame pointers (in
# build-bench-prof), makes a throwaway drive (default 2,000 areas x 50 files),
# samples one run with perf (valgrind's callgrind when perf cannot sample) and
# prints each function's share, callees included, with the system calls
# beside, the same for the floor for comparison.
set -euo pipefail
areas=${1:-2000} files=${2:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench-prof
# The presets "bench-prof" of CMakePresets.json (Release with frame pointers and
# -g, only the target quendar); cmake finds the presets in the folder it runs in.
(cd "$root" && cmake --preset bench-prof >/dev/null && cmake --build --preset bench-prof >/dev/null)
cc -O2 -g -fno-omit-frame-pointer -o "$build/floor" "$root/bench/floor.c"

work=$(mktemp -d "${TMPDIR:-/tmp}/quendar-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$root/bench/make_drive.sh" "$areas" "$files" "$work/drive"
# One run first, so that the profiled run replaces listings as a rerun does.
QUENDAR_DRIVE=$work/drive setsid -w "$build/quendar" </dev/null >/dev/null 2>&1
"$build/floor" "$work/drive"
sync -f "$work"

# Functions of the program and the C library's system-call entries.
interesting='dos::|runtime::|app::|__GI___|__libc_(open|write|read|close)|\] syscall$|__close$|vfprintf|qsort|msort'

show() { # label perf-data
  local total
  total=$(perf script -i "$2" -F period 2>/dev/null | wc -l)
  echo "== $1: $total samples of 0.1 ms (share of all, callees included)"
  perf report -i "$2" --stdio --children --sort sym -g none 2>/dev/null |
    grep -E "$interesting" | sed -E 's/\[abi:cxx11\]//g; s/\(anonymous namespace\)::/~/g' |
    cut -c1-120 | head -40
}

if perf record -o "$work/probe.data" true >/dev/null 2>&1; then
  QUENDAR_DRIVE=$work/drive perf record -q -o "$work/quendar.data" -F 10000 -g \
    setsid -w "$build/quendar" </dev/null >/dev/null 2>&1
  sync -f "$work"
  perf record -q -o "$work/floor.data" -F 10000 -g "$build/floor" "$work/drive" >/dev/null 2>&1
  show quendar "$work/quendar.data"
  show floor "$work/floor.data"
else
  echo "== perf cannot sample here; callgrind (user-space instructions only)"
  QUENDAR_DRIVE=$work/drive setsid -w valgrind --tool=callgrind \
    --callgrind-out-file="$work/callgrind.out" "$build/quendar" </dev/null >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$work/callgrind.out" | head -50
fi
