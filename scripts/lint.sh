#!/usr/bin/env bash
# The quality gates other than tests. Usage:
#   scripts/lint.sh [format] [whitespace] [floors] [tidy [BUILD_DIR]]
# With no gate named, runs all four. "floors" holds the includes of src/ to
# the floors (scripts/check-floors.sh). "tidy" runs Debian's run-clang-tidy-19 on
# BUILD_DIR/compile_commands.json (default build-test), configuring that build
# with the preset "test" when it has none. Each gate says what it checks, lists
# every finding, and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders whose files may hold what the whitespace rules forbid, because a test
# needs those exact bytes (CR line ends of DOS files, trailing blanks).
fixture_dirs=(tests/fixtures tests/fuzz/corpus)

fail() {
  echo "!! lint FAILED: $*" >&2
  exit 1
}

# Tracked files that are in the work tree, one a line.
tracked() {
  local f
  git ls-files -- "$@" | while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done
}
# Passes the lines of stdin that name no file of the fixture folders.
not_fixture() { grep -v -E "^($(IFS='|'; echo "${fixture_dirs[*]}"))/" || true; }

check_format() {
  local files
  mapfile -t files < <(tracked '*.cc' '*.h')
  echo "-- format: clang-format $(clang-format --version | grep -o -E '[0-9]+\.[0-9.]+' | head -1)" \
    "--dry-run -Werror (.clang-format) on ${#files[@]} tracked C++ files"
  [ ${#files[@]} -gt 0 ] || return 0
  if ! clang-format --dry-run -Werror "${files[@]}"; then
    fail "format: the files above differ from clang-format's layout; run clang-format -i on them"
  fi
}

# Prints "file:line: what" for each finding; returns 0 when there is none.
check_whitespace() {
  local text_files code_files found=0 f
  # git grep -I leaves out binary files; an empty file has nothing to check.
  mapfile -t text_files < <(git grep -I -l -e '' -- . | not_fixture)
  mapfile -t code_files < <(printf '%s\n' "${text_files[@]}" |
    grep -E '(\.(cc|h|cmake|sh|py)|(^|/)CMakeLists\.txt|^\.ci/run)$' || true)
  echo "-- whitespace: ${#text_files[@]} tracked text files: no trailing blanks, no CR, a final"
  echo "   newline; no tabs in the ${#code_files[@]} C++, CMake, shell and Python sources"
  echo "   (allowed in: ${fixture_dirs[*]})"
  if git grep -I -n -E '[[:blank:]]+$' -- "${text_files[@]}" | sed 's/$/  <- trailing blanks/'; then
    found=1
  fi
  if git grep -I -n -F $'\r' -- "${text_files[@]}" | tr -d '\r' | sed 's/$/  <- CR/'; then found=1; fi
  if [ ${#code_files[@]} -gt 0 ] &&
    git grep -n -F $'\t' -- "${code_files[@]}" | sed 's/$/  <- tab/'; then
    found=1
  fi
  for f in "${text_files[@]}"; do
    if [ -n "$(tail -c 1 "$f")" ]; then
      echo "$f: no newline at the end of the file"
      found=1
    fi
  done
  [ "$found" -eq 0 ] || fail "whitespace: the lines above"
}

# The test programs' additions to .clang-tidy (explained there).
tidy_test_config="{InheritParentConfig: true, Checks: '-clang-analyzer-*,-bugprone-unchecked-optional-access'}"

check_tidy() {
  local build=${1:-build-test} tidy=clang-tidy-19 runner=/usr/bin/run-clang-tidy-19 jobs root log
  command -v "$tidy" >/dev/null && [ -f "$runner" ] ||
    fail "tidy: $tidy or $runner not found; scripts/install-deps.sh $tidy installs both"
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "-- tidy: configuring $build (preset test) for its compile database"
    cmake --preset test -B "$build" >/dev/null
  fi
  jobs=$(nproc)
  # run-clang-tidy picks files by regular expressions on their absolute paths,
  # as cmake wrote them: the real path of this folder, its special characters escaped.
  root=$(pwd -P | sed 's|[^[:alnum:]_/-]|\\&|g')
  echo "-- tidy: run-clang-tidy-19, $($tidy --version | sed -n 's/.*LLVM version /LLVM /p'), with .clang-tidy" \
    "on the sources of src/ in $build/compile_commands.json, $jobs at a time, findings as errors"
  log=$(mktemp "${TMPDIR:-/tmp}/quendar-tidy.XXXXXX")
  local common=(-clang-tidy-binary "$tidy" -p "$build" -j "$jobs" -quiet
    # g++-only warning flags in the compile commands mean nothing to clang.
    -extra-arg=-Wno-unknown-warning-option)
  # run_tidy WHAT ARGS...: one run over the files ARGS pick, its output kept in
  # $log too; on the screen without clang-tidy's counts of warnings it did not
  # show (those of system headers). Debian's python3 runs it, whatever python3
  # comes first on PATH.
  run_tidy() {
    local what=$1 status=0
    shift
    echo "-- tidy: $what"
    PYTHONUNBUFFERED=1 /usr/bin/python3 "$runner" "${common[@]}" "$@" 2>&1 | tee -a "$log" |
      { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^$' || true; } || status=$?
    return "$status"
  }
  local status=0
  run_tidy "the programs' sources" "^$root/src/.*(?<!_test)\.cc\$" || status=1
  grep -q -E '^Running clang-tidy for [1-9][0-9]* files' "$log" || {
    rm -f "$log"
    fail "tidy: run-clang-tidy did not run, or found no sources of src/ in $build/compile_commands.json"
  }
  run_tidy "the test programs *_test.cc: fewer checks (see .clang-tidy)" \
    -config="$tidy_test_config" "^$root/src/.*_test\.cc\$" || status=1
  if [ "$status" -ne 0 ]; then
    echo "-- tidy: findings by check:"
    { grep -o -E '\[[A-Za-z0-9.-]+(,-warnings-as-errors)?\]$' "$log" || true; } |
      sed -E 's/\[|,-warnings-as-errors|\]//g' | sort | uniq -c | sort -rn | sed 's/^/   /'
    rm -f "$log"
    fail "tidy: the findings above"
  fi
  rm -f "$log"
}

gates=("$@")
[ ${#gates[@]} -gt 0 ] || gates=(format whitespace floors tidy)
while [ ${#gates[@]} -gt 0 ]; do
  case "${gates[0]}" in
    format) check_format ;;
    whitespace) check_whitespace ;;
    floors) scripts/check-floors.sh || fail "floors: the includes above" ;;
    tidy)
      if [ ${#gates[@]} -gt 1 ] && ! [[ ${gates[1]} =~ ^(format|whitespace|floors|tidy)$ ]]; then
        check_tidy "${gates[1]}"
        gates=("${gates[@]:1}")
      else
        check_tidy
      fi
      ;;
    *) echo "usage: $0 [format] [whitespace] [floors] [tidy [BUILD_DIR]]" >&2; exit 2 ;;
  esac
  gates=("${gates[@]:1}")
done
