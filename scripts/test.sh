#!/usr/bin/env bash
# test.sh -- sets up and builds Tolvane with its tests, then runs every test: the unit tests, the
# platform and sample-bank checks and the end-to-end tests of the real window under Xvfb; then
# all of them again built with AddressSanitizer and UndefinedBehaviorSanitizer. Both passes run
# whatever the first one found; the command fails if either did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

plain=0
(cd "$root/build" && ctest --output-on-failure -j2) || plain=$?

echo "== The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer =="
sanitized=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
{
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE=ON >/dev/null &&
    cmake --build "$root/build-asan" -j"$(nproc)" &&
    (cd "$root/build-asan" && ctest --output-on-failure -j2)
} || sanitized=$?

echo "== Tests as built: $([ "$plain" = 0 ] && echo passed || echo FAILED);" \
     "with sanitizers: $([ "$sanitized" = 0 ] && echo passed || echo FAILED) =="
[ "$plain" = 0 ] && [ "$sanitized" = 0 ]
