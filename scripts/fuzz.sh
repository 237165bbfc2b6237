#!/usr/bin/env bash
# Builds the preset "fuzz" (clang, libFuzzer, ASan, UBSan) and runs the fuzz
# targets of tests/fuzz at once, each for a bounded time. Usage:
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# SECONDS per target (default 20); TARGET is a name such as dos_names (default
# all). Each target first replays its corpus tests/fuzz/corpus/TARGET once, as
# a regression run, then fuzzes from it. The targets run side by side (as many
# at a time as there are cores), each into a log of its own; when all have
# ended, each target's verdict is printed in turn, with the end of its log if
# it failed. The repo's corpus is only read: new inputs go to a temporary
# folder, removed at the end. A crash, a timeout or a broken property in any
# target fails the run; its input is kept in build-fuzz/crashes/TARGET/ and
# named in the output, its whole log in build-fuzz/crashes/TARGET.log
# (HACKING.md says how an input becomes a corpus case).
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
for target in "${targets[@]}"; do
  [ -x "build-fuzz/${target}_fuzz" ] || { echo "!! no fuzz target $target (build-fuzz/${target}_fuzz)" >&2; exit 2; }
  [ -d "tests/fuzz/corpus/$target" ] || { echo "!! no corpus for $target (tests/fuzz/corpus/$target)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quendar_fuzz.XXXXXX")
running=()
# Each target runs as a process group of its own (started with job control
# on), so that on Ctrl-C or SIGTERM the script stops every target still
# running, the fuzzer with the shell around it, before their folder goes.
cleanup() {
  local pid
  for pid in "${running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The limits of every run: seconds per input, memory, and no leak allowed.
limits=(-timeout=10 -rss_limit_mb=2048)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# run_target TARGET: the corpus replay, then the fuzzing, into $work/TARGET.log;
# writes "PHASE STATUS SECONDS" into $work/TARGET.verdict (PHASE is the step
# that failed, or "passed").
run_target() {
  local target=$1
  local program=build-fuzz/${target}_fuzz corpus=tests/fuzz/corpus/$target
  local crashes=build-fuzz/crashes/$target log=$work/$target.log phase=replay status=0 start
  start=$(now_ms)
  # A target's own temporary files (listing_input's drive) go into the work
  # folder too: libFuzzer ends a run without the exit handlers that remove them.
  export TMPDIR=$work/$target.tmp
  mkdir -p "$TMPDIR"
  if "$program" "${limits[@]}" -artifact_prefix="$crashes/" -runs=0 "$corpus" >"$log" 2>&1; then
    phase=fuzzing
    "$program" "${limits[@]}" -artifact_prefix="$crashes/" -max_total_time="$seconds" \
      -print_final_stats=1 "$work/$target" "$corpus" >>"$log" 2>&1 || status=$?
  else
    status=$?
  fi
  [ "$status" -ne 0 ] || phase=passed
  local ms=$(($(now_ms) - start))
  echo "$phase $status $((ms / 1000)).$((ms % 1000 / 100))" >"$work/$target.verdict"
}

jobs=$(nproc)
echo "-- fuzzing ${#targets[@]} targets side by side, up to $jobs at a time: each replays its corpus, then ${seconds} s of fuzzing"
set -m
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/crashes/$target" "$work/$target"
  if [ ${#running[@]} -ge "$jobs" ]; then
    wait -n || true
    still=()
    for pid in "${running[@]}"; do kill -0 "$pid" 2>/dev/null && still+=("$pid"); done
    running=("${still[@]}")
  fi
  run_target "$target" </dev/null &
  running+=($!)
done
set +m
wait
running=()

failed=()
for target in "${targets[@]}"; do
  crashes=build-fuzz/crashes/$target
  corpus_files=$(find "tests/fuzz/corpus/$target" -type f | wc -l)
  phase=lost status=1 took="?"
  [ -f "$work/$target.verdict" ] && read -r phase status took <"$work/$target.verdict"
  if [ "$phase" = passed ]; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    echo "-- $target: passed in $took s: $corpus_files corpus files replayed, then $executions executions"
    rm -f "$crashes.log"
  else
    cp "$work/$target.log" "$crashes.log" 2>/dev/null || true
    {
      echo "-- $target: the end of its log"
      tail -n 40 "$work/$target.log" 2>/dev/null | sed 's/^/   | /'
      case $phase in
        replay) during="replaying its corpus" ;;
        fuzzing) during="while fuzzing" ;;
        *) during="without a verdict" ;;
      esac
      echo "!! $target FAILED $during (exit status $status, after $took s); the input is in $crashes/, the whole log in $crashes.log"
    } >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "!! fuzzing FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "-- fuzzing: ${#targets[@]} targets passed"
