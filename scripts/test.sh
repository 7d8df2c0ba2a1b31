#!/usr/bin/env bash
# test.sh -- sets up and builds Tolvane with its tests, checks the formatting, then runs every
# test: the unit tests, the platform and sample-bank checks and the end-to-end tests of the real
# window under Xvfb; the browser version: built, its unit tests under node, the page in headless
# Chromium and Firefox ESR; then all the native tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests whose threads share memory with ThreadSanitizer; then the
# sample loader's fuzz target for a fixed number of inputs.
# Every pass runs whatever the ones before it found; the command fails if any did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
# The test harness is a package in tests/.
export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"

echo "== Formatting: every C++ file as .clang-format has it =="
formatted=0
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror) || formatted=$?

plain=0
# One test at a time: two at once keep both cores busy, and this virtual machine is then stopped
# for up to 100 ms now and then, longer than the sound server's queue.
(cd "$root/build" && ctest --output-on-failure) || plain=$?

echo "== The browser version: built, the unit tests under node, the page in two browsers =="
web=0
{
    "$root/scripts/web.sh" &&
    "$root/scripts/web.sh" --unit-tests &&
    # Debian's own Python, which has the DevTools protocol's WebSocket client.
    (cd "$root/tests/web" && TOLVANE_BUILD="$root/build" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -m unittest -v test_web)
} || web=$?

echo "== The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer =="
sanitized=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
{
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=ON >/dev/null &&
    cmake --build "$root/build-asan" -j"$(nproc)" &&
    # One test at a time, as above. On Wayland the client libraries (libwayland-client, libdecor
    # and what they load) keep allocations for the life of the process on stacks the sanitizer
    # cannot walk back out of them, so that suite runs with every check but the leak check.
    (cd "$root/build-asan" && ctest --output-on-failure -E '^e2e_wayland$' &&
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 ctest --output-on-failure -R '^e2e_wayland$')
} || sanitized=$?

echo "== The tests whose threads share memory, built with ThreadSanitizer =="
threads=0
{
    cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DTOLVANE_WERROR=ON -DTOLVANE_TSAN=ON >/dev/null &&
    cmake --build "$root/build-tsan" -j"$(nproc)" --target handover_tests platform_tests \
          sound_retry_tests &&
    (cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 \
        ctest --output-on-failure -R '^(Handover\.|platform_tests$|sound_retry_tests$)')
} || threads=$?

# The sample loader reads files from outside: libFuzzer feeds it mutations of the broken-file
# fixtures. The memory limit is far below what reading a huge file whole would take.
fuzzed=0
fuzz_runs=${FUZZ_RUNS:-300000}
echo "== The sample loader's fuzz target: $fuzz_runs inputs =="
if command -v clang++ >/dev/null; then
    corpus=$(mktemp -d)
    {
        CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTOLVANE_FUZZ=ON -DTOLVANE_WERROR=ON >/dev/null &&
        cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzz_wave &&
        python3 "$root/tests/fixtures/make_bad_wavs.py" "$corpus/seeds" &&
        rm -rf "$corpus/seeds/folder_named_like.wav" && chmod 644 "$corpus/seeds"/* &&
        mkdir "$corpus/found" &&
        (cd "$corpus" && "$root/build-fuzz/fuzz_wave" -runs="$fuzz_runs" -rss_limit_mb=512 \
            -max_len=65536 -print_final_stats=1 found seeds 2>&1 | tail -n 12)
    } || fuzzed=$?
    # A failing input is kept for a look: crash-*, oom-* or leak-* files.
    find "$corpus" -maxdepth 1 -type f -exec cp {} "$root/build-fuzz/" \; 2>/dev/null || true
    rm -rf "$corpus"
else
    echo "clang++ is missing (Debian's clang and libclang-rt-14-dev): the fuzz target is skipped"
fi

echo "== Formatting: $([ "$formatted" = 0 ] && echo passed || echo FAILED);" \
     "tests as built: $([ "$plain" = 0 ] && echo passed || echo FAILED);" \
     "in the browser: $([ "$web" = 0 ] && echo passed || echo FAILED);" \
     "with sanitizers: $([ "$sanitized" = 0 ] && echo passed || echo FAILED);" \
     "with ThreadSanitizer: $([ "$threads" = 0 ] && echo passed || echo FAILED);" \
     "fuzzing: $([ "$fuzzed" = 0 ] && echo passed || echo FAILED) =="
[ "$formatted" = 0 ] && [ "$plain" = 0 ] && [ "$web" = 0 ] && [ "$sanitized" = 0 ] &&
    [ "$threads" = 0 ] && [ "$fuzzed" = 0 ]
