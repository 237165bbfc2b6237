#!/usr/bin/env bash
# Builds the sanitizer test build with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "== configure build-test (AddressSanitizer, UBSan, -Werror)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDAR_SANITIZE=ON -DQUENDAR_WERROR=ON >/dev/null
echo "== build"
cmake --build build-test
echo "== unit and end-to-end tests"
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
