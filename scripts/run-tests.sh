#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# with AddressSanitizer and UndefinedBehaviorSanitizer, then as a normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" >/dev/null
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-sanitize -DKESTRO_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS
run_suite build
