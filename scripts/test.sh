#!/usr/bin/env bash
# Runs every gate CI runs, in order, each timed: the Debian packages it needs,
# format, whitespace and floor lint, the sanitizer build with warnings as errors, the
# release build under g++ with warnings as errors, the unit and end-to-end
# tests, whole area passes under ThreadSanitizer, a bounded run of each fuzz
# target, clang-tidy, and the Debian package test. The first gate that fails
# stops the run with a loud message and a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
times=()
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Seconds, to a tenth, since the time now_ms gave as $1.
elapsed_since() {
  local ms=$(($(now_ms) - $1))
  echo "$((ms / 1000)).$((ms % 1000 / 100))"
}
total_start=$(now_ms)

summary() {
  local i
  for i in "${!names[@]}"; do printf '   %-11s %7s s\n' "${names[$i]}" "${times[$i]}"; done
  printf '   %-11s %7s s\n' total "$(elapsed_since "$total_start")"
}

# gate NAME WHAT COMMAND...: runs COMMAND as the gate NAME.
gate() {
  local name=$1 what=$2 start status=0
  shift 2
  echo
  echo "== $name: $what"
  start=$(now_ms)
  "$@" || status=$?
  names+=("$name")
  times+=("$(elapsed_since "$start")")
  if [ "$status" -ne 0 ]; then
    echo
    echo "!!!!!! gate '$name' FAILED (exit status $status) after ${times[-1]} s: $what" >&2
    summary
    echo "gates: $((${#names[@]} - 1)) passed, 1 failed"
    exit "$status"
  fi
  echo "== $name: passed in ${times[-1]} s"
}

# The build and test presets "ci" of CMakePresets.json: the sanitizer build in build-test.
build_sanitized() {
  cmake --preset ci >/dev/null
  cmake --build --preset ci
}

# The preset "release-werror": the release build (optimised, hardened, where
# g++ warns of what a Debug build never shows) with warnings as errors.
build_release_werror() {
  cmake --preset release-werror >/dev/null
  cmake --build --preset release-werror
}

gate deps "Debian packages for building, testing, linting and packaging" \
  scripts/install-deps.sh clang-format clang-tidy-19 clang-19 libclang-rt-19-dev dpkg-dev \
  groff-base man-db lintian systemd
gate format "clang-format layout of every tracked C++ file" scripts/lint.sh format
gate whitespace "trailing blanks, tabs, CR and final newlines in tracked files" \
  scripts/lint.sh whitespace
gate floors "no include from a higher floor of src/, none from app past board and runtime" \
  scripts/lint.sh floors
gate build "build-test (preset ci) with AddressSanitizer, UBSan and -Werror" build_sanitized
gate release "release build (preset release-werror) under g++ with -Werror" build_release_werror
gate tests "unit and end-to-end tests (ctest, preset ci)" \
  ctest --preset ci -j "$(nproc)"
gate tsan "whole area passes under ThreadSanitizer (preset tsan), not one report" \
  scripts/tsan-test.sh
gate fuzz "the fuzz targets (preset fuzz) side by side, each over its corpus, then 20 s of fuzzing" \
  scripts/fuzz.sh 20
gate tidy "clang-tidy over build-test's compile database" scripts/lint.sh tidy build-test
gate package "Debian package: build, contents, lintian, run from a temporary root, install, remove" \
  scripts/package-test.sh

echo
echo "== all gates passed"
summary
echo "gates: ${#names[@]} passed, 0 failed"
