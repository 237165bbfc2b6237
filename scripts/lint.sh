#!/usr/bin/env bash
# The quality gates other than tests. Usage:
#   scripts/lint.sh [format] [whitespace] [tidy [BUILD_DIR]]
# With no gate named, runs all three. "tidy" reads BUILD_DIR/compile_commands.json
# (default build-test), configuring that build when it has none. Each gate says
# what it checks, lists every finding, and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders whose files may hold what the whitespace rules forbid, because a test
# needs those exact bytes (CR line ends of DOS files, trailing blanks).
fixture_dirs=(tests/fixtures)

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

check_tidy() {
  local build=${1:-build-test} tidy=clang-tidy-19 jobs files tests
  command -v "$tidy" >/dev/null || fail "tidy: $tidy not found; scripts/install-deps.sh $tidy installs it"
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "-- tidy: configuring $build for its compile database"
    cmake -S . -B "$build" -G Ninja -DQUENDAR_SANITIZE=ON -DQUENDAR_WERROR=ON >/dev/null
  fi
  mapfile -t files < <(/usr/bin/python3 -c '
import json, os, sys
root = os.path.join(os.getcwd(), "src") + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.join(entry["directory"], entry["file"])
    if path.startswith(root):
        print(os.path.relpath(path))
' "$build/compile_commands.json" | sort -u)
  [ ${#files[@]} -gt 0 ] || fail "tidy: no sources of src/ in $build/compile_commands.json"
  tests=$(printf '%s\n' "${files[@]}" | grep -c '_test\.cc$' || true)
  jobs=$(nproc)
  echo "-- tidy: $($tidy --version | sed -n 's/.*LLVM version /LLVM /p') with .clang-tidy on" \
    "${#files[@]} sources of $build/compile_commands.json, $jobs at a time, findings as errors"
  echo "   (for the $tests test programs: fewer checks, CamelCase fixtures; see .clang-tidy)"
  local log
  log=$(mktemp -d "${TMPDIR:-/tmp}/quendar-tidy.XXXXXX")
  # The test programs' additions to .clang-tidy (explained there).
  local test_config="{InheritParentConfig: true,
    Checks: '-clang-analyzer-*,-bugprone-unchecked-optional-access',
    CheckOptions: {readability-identifier-naming.ClassIgnoredRegexp: '^[A-Z][A-Za-z0-9]*\$'}}"
  # One file a job; each job's output goes to its own file, shown in order
  # afterwards so that parallel runs do not interleave.
  printf '%s\n' "${files[@]}" | QUENDAR_TIDY="$tidy" QUENDAR_TIDY_BUILD="$build" \
    QUENDAR_TIDY_LOG="$log" QUENDAR_TIDY_TEST_CONFIG="$test_config" xargs -P "$jobs" -I{} bash -c '
      file=$1
      out=$QUENDAR_TIDY_LOG/$(echo "$file" | tr / _).log
      extra=()
      case "$file" in
        *_test.cc) extra=("--config=$QUENDAR_TIDY_TEST_CONFIG") ;;
      esac
      # g++-only warning flags in the compile commands mean nothing to clang.
      extra+=("--extra-arg=-Wno-unknown-warning-option")
      if "$QUENDAR_TIDY" -p "$QUENDAR_TIDY_BUILD" --quiet "${extra[@]}" "$file" >"$out" 2>&1; then
        rm -f "$out"
      else
        exit 1
      fi' _ {} || true
  local failed
  mapfile -t failed < <(find "$log" -name '*.log' | sort)
  if [ ${#failed[@]} -gt 0 ]; then
    # Keep the findings, drop clang-tidy's counts of suppressed system-header warnings.
    grep -h -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' \
      "${failed[@]}" || true
    echo "-- tidy: findings in ${#failed[@]} of ${#files[@]} files; by check:"
    { cat "${failed[@]}" | grep -o -E '\[[A-Za-z0-9.-]+(,-warnings-as-errors)?\]$' || true; } |
      sed -E 's/\[|,-warnings-as-errors|\]//g' | sort | uniq -c | sort -rn | sed 's/^/   /'
    rm -rf "$log"
    fail "tidy: ${#failed[@]} files with findings"
  fi
  rm -rf "$log"
}

gates=("$@")
[ ${#gates[@]} -gt 0 ] || gates=(format whitespace tidy)
while [ ${#gates[@]} -gt 0 ]; do
  case "${gates[0]}" in
    format) check_format ;;
    whitespace) check_whitespace ;;
    tidy)
      if [ ${#gates[@]} -gt 1 ] && ! [[ ${gates[1]} =~ ^(format|whitespace|tidy)$ ]]; then
        check_tidy "${gates[1]}"
        gates=("${gates[@]:1}")
      else
        check_tidy
      fi
      ;;
    *) echo "usage: $0 [format] [whitespace] [tidy [BUILD_DIR]]" >&2; exit 2 ;;
  esac
  gates=("${gates[@]:1}")
done
