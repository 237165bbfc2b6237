#!/usr/bin/env bash
# Builds the preset "fuzz" (clang, libFuzzer, ASan, UBSan) and runs each fuzz
# target of tests/fuzz for a bounded time. Usage:
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# SECONDS per target (default 20); TARGET is a name such as dos_names (default
# all). Each target first replays its corpus tests/fuzz/corpus/TARGET once, as
# a regression run, then fuzzes from it. The repo's corpus is only read: new
# inputs go to a temporary folder, removed at the end. A crash, a timeout or a
# broken property fails the run; its input is kept in
# build-fuzz/crashes/TARGET/ and named in the output (HACKING.md says how it
# becomes a corpus case).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in build-fuzz/*_fuzz; do
    name=$(basename "$program")
    targets+=("${name%_fuzz}")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quendar_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The limits of every run: seconds per input, memory, and no leak allowed.
limits=(-timeout=10 -rss_limit_mb=2048)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
  program=build-fuzz/${target}_fuzz
  corpus=tests/fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  [ -x "$program" ] || { echo "!! no fuzz target $target ($program)" >&2; exit 2; }
  [ -d "$corpus" ] || { echo "!! no corpus for $target ($corpus)" >&2; exit 2; }
  mkdir -p "$crashes" "$work/$target"
  echo "-- $target: replaying $(find "$corpus" -type f | wc -l) corpus files, then ${seconds} s of fuzzing"
  log=$work/$target.log
  status=0
  # A target's own temporary files (listing_input's drive) go into the work
  # folder too: libFuzzer ends a run without the exit handlers that remove them.
  export TMPDIR=$work/$target.tmp
  mkdir -p "$TMPDIR"
  "$program" "${limits[@]}" -artifact_prefix="$crashes/" -runs=0 "$corpus" >"$log" 2>&1 &&
    "$program" "${limits[@]}" -artifact_prefix="$crashes/" -max_total_time="$seconds" \
      -print_final_stats=1 "$work/$target" "$corpus" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "!! $target FAILED (exit status $status); the input is in $crashes/" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^stat::number_of_executed_units: */   $target: corpus replayed, executions: /"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "!! fuzzing FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "-- fuzzing: ${#targets[@]} targets passed"
