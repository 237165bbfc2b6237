#!/usr/bin/env bash
# Builds the preset "tsan" (the program with ThreadSanitizer) and runs whole
# area passes through it: the end-to-end test files below, with
# QUENDAR_BINARY the TSan build. Any report fails the run (halt_on_error, exit
# status 66, and the harness finds the report in its sanitizer log). Usage:
#   scripts/tsan-test.sh [TEST_FILE...]
# TEST_FILE is a name such as test_main_run (default: the list below; a file
# of it not written yet is left out).
#
# GCC's ThreadSanitizer needs the address space layout of at most 28 bits of
# mmap randomness; with more (vm.mmap_rnd_bits 32, as on newer kernels) it
# stops at once with "unexpected memory mapping". The passes then run under
# `setarch -R` (no randomisation for them alone), and where the host refuses
# that (a container's seccomp filter), as root with vm.mmap_rnd_bits lowered
# to 28 for the run and put back afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

# The files whose tests run whole passes; one more is one more line.
default_files=(
  test_main_run
  test_area_pass
  test_unwritten_listings
  test_read_ahead
)
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  for name in "${default_files[@]}"; do
    [ -f "tests/e2e/$name.py" ] && files+=("$name")
  done
fi
for name in "${files[@]}"; do
  [ -f "tests/e2e/$name.py" ] || { echo "!! no end-to-end test file tests/e2e/$name.py" >&2; exit 2; }
done

cmake --preset tsan >/dev/null
cmake --build --preset tsan

binary=$PWD/build-tsan/quendar
export TSAN_OPTIONS="halt_on_error=1:exitcode=66${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# Whether the TSan build starts under the command given before it (its
# reports are the passes' business, not this look's).
starts() {
  local text
  text=$(TSAN_OPTIONS=report_bugs=0 "$@" "$binary" --version 2>&1) || true
  [[ "$text" == quendar\ * ]] && [[ "$text" != *"unexpected memory mapping"* ]]
}

rnd_bits_file=/proc/sys/vm/mmap_rnd_bits
rnd_bits=$(cat "$rnd_bits_file" 2>/dev/null || echo unknown)
lowered_from=""
put_back_rnd_bits() {
  if [ -n "$lowered_from" ]; then
    echo "$lowered_from" >"$rnd_bits_file" && echo "-- vm.mmap_rnd_bits put back to $lowered_from"
  fi
}
trap put_back_rnd_bits EXIT

runner=()
if [ "$rnd_bits" != unknown ] && [ "$rnd_bits" -le 28 ] && starts; then
  echo "-- vm.mmap_rnd_bits is $rnd_bits: the passes run as they are"
elif starts setarch "$(uname -m)" -R; then
  runner=(setarch "$(uname -m)" -R)
  echo "-- vm.mmap_rnd_bits is $rnd_bits: the passes run under setarch -R (no randomisation)"
elif [ "$rnd_bits" = unknown ] && starts; then
  echo "-- vm.mmap_rnd_bits cannot be read, and the build starts: the passes run as they are"
elif [ "$(id -u)" -eq 0 ] && [ -w "$rnd_bits_file" ] && echo 28 >"$rnd_bits_file"; then
  lowered_from=$rnd_bits
  echo "-- vm.mmap_rnd_bits is $rnd_bits and setarch -R is refused: lowered to 28 for the run"
  starts || { echo "!! the TSan build does not start even with vm.mmap_rnd_bits 28" >&2; exit 1; }
else
  echo "!! ThreadSanitizer cannot map its memory here (vm.mmap_rnd_bits $rnd_bits), setarch -R" \
    "is refused and vm.mmap_rnd_bits cannot be lowered: run 'sysctl vm.mmap_rnd_bits=28' on" \
    "the host, or allow personality(2) to the container" >&2
  exit 1
fi

echo "-- ${files[*]} with QUENDAR_BINARY=build-tsan/quendar, TSAN_OPTIONS=$TSAN_OPTIONS"
cd tests/e2e
QUENDAR_BINARY=$binary QUENDAR_DOS_PROGRAMS=$PWD/../../build-tsan/dos \
  "${runner[@]}" /usr/bin/python3 -m unittest "${files[@]}"
