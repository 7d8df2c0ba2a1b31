#!/usr/bin/env bash
# test.sh -- sets up and builds Tolvane with its tests, checks the formatting, then runs every
# test: the unit tests, the platform and sample-bank checks and the end-to-end tests of the real
# window under Xvfb; the browser version: built, its unit tests under node, the page in headless
# Chromium and Firefox ESR; then all the native tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests whose threads share memory with ThreadSanitizer; then the
# sample loader's fuzz target for a fixed number of inputs.
# The passes run side by side where one does not need another's build, as many at once as the
# cores allow (one at a time on two cores), and the tests of each pass beside each other: every
# test starts its own X server, sound servers and runtime folder. Each pass writes its log to
# build-logs/<pass>.log; a line says when each ends, and a failed pass's log is printed whole.
# Every pass runs whatever the others found; the command fails if any did.
# shellcheck disable=SC2317  # the passes below are called by name
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
began=$SECONDS
"$root/scripts/setup.sh" --tests --packages-only
# The test harness is a package in tests/.
export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"

cores=$(nproc)
# Passes at once: half the cores, so that each has two; all seven from 14 cores on.
at_once=$((cores / 2 > 1 ? cores / 2 : 1))
# Tests at once within a pass: most of an end-to-end test's time is spent waiting for the
# program's window or its sound, and the tests are made to hold on a machine whose every core is
# busy; half the cores still leave the sound servers' threads room on a small machine.
test_jobs=$((cores / 2 > 2 ? cores / 2 : 2))

# One pool of compile jobs, a core each, that every build draws from (GNU make's job server, which
# each build's make is handed in MAKEFLAGS): five builds at once never run more compilers than
# there are cores, nor need five times the memory. Each make has one job of its own besides.
pool=$(mktemp -u)
mkfifo -m 600 "$pool"
exec {pool_fd}<>"$pool"
rm "$pool"
head -c "$((cores - 1))" /dev/zero | tr '\0' + >&"$pool_fd"
pooled() { MAKEFLAGS="-j$cores --jobserver-auth=$pool_fd,$pool_fd" "$@"; }

logs="$root/build-logs"
rm -rf "$logs"
mkdir -p "$logs"

# ---- The passes: each a function, run in a shell of its own with `set -e` ----

# "-- what (at the second since the start)": the steps inside a pass's log.
step() { echo "-- $* (at $((SECONDS - began)) s)"; }

desktop_build() {
    step "the desktop build"
    pooled "$root/scripts/setup.sh" --tests
}

formatting() {
    step "every C++ file as .clang-format has it"
    cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

as_built() {
    cd "$root/build" && ctest --output-on-failure -j"$test_jobs"
}

in_the_browser() {
    step "the page, and the unit tests built with emscripten, side by side"
    pooled "$root/scripts/web.sh" >"$logs/browser-page.log" 2>&1 &
    local page=$! built=0
    pooled "$root/scripts/web.sh" --unit-tests >"$logs/browser-unit.log" 2>&1 || built=$?
    wait "$page" || built=1
    cat "$logs/browser-page.log" "$logs/browser-unit.log"
    [ "$built" = 0 ]
    # Debian's own Python, which has the DevTools protocol's WebSocket client. The tests dealt
    # out into processes side by side, as many as tests run at once but four at most (each
    # Firefox is a handful of busy processes): each opens browsers of its own, with profiles and
    # ports of their own.
    cd "$root/tests/web"
    local shards=() pids=() failed=0 i
    mapfile -t shards < <(/usr/bin/python3 -c 'import sys, unittest, test_web
def each(suite):
    for t in suite:
        yield from each(t) if isinstance(t, unittest.TestSuite) else [t.id()]
ids = list(each(unittest.defaultTestLoader.loadTestsFromModule(test_web)))
k = min(int(sys.argv[1]), len(ids))
print(*(" ".join(ids[i::k]) for i in range(k)), sep="\n")' "$((test_jobs < 4 ? test_jobs : 4))")
    [ "${#shards[@]}" -gt 0 ]
    step "the page in two browsers, in ${#shards[@]} processes"
    for i in "${!shards[@]}"; do
        # shellcheck disable=SC2086  # one word a test
        TOLVANE_BUILD="$root/build" PYTHONDONTWRITEBYTECODE=1 \
            /usr/bin/python3 -m unittest -v ${shards[$i]} >"$logs/browser-$i.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || failed=1
        echo "-- the tests of process $((i + 1)):"
        cat "$logs/browser-$i.log"
    done
    return "$failed"
}

sanitized() {
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    step "the build with AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=ON >/dev/null
    pooled cmake --build "$root/build-asan"
    # Its end-to-end tests run once the plain ones have ended, not beside them: each holds a
    # window, a sound server and a real-time thread, and both sets at once beside the other
    # passes' builds and browsers (a load of about 50 on 15 cores) broke holds and clicks there.
    step "waiting for the tests as built to end"
    while [ ! -e "$logs/as_built.ended" ]; do sleep 1; done
    step "the tests"
    cd "$root/build-asan" && ctest --output-on-failure -j"$test_jobs"
}

threads() {
    step "the build with ThreadSanitizer"
    cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
          -DTOLVANE_WERROR=ON -DTOLVANE_TSAN=ON >/dev/null
    pooled cmake --build "$root/build-tsan" --target handover_tests platform_tests sound_retry_tests
    step "the tests"
    cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 \
        ctest --output-on-failure -j"$test_jobs" -R '^(Handover\.|platform_tests$|sound_retry_tests$)'
}

# The sample loader reads files from outside: libFuzzer feeds it mutations of the broken-file
# fixtures. The memory limit is far below what reading a huge file whole would take.
fuzz_runs=${FUZZ_RUNS:-300000}
fuzzing() {
    if ! command -v clang++ >/dev/null; then
        echo "clang++ is missing (Debian's clang and libclang-rt-14-dev): the fuzz target is skipped"
        return 0
    fi
    local corpus failed=0
    corpus=$(mktemp -d)
    {
        step "the fuzz target" &&
        CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTOLVANE_FUZZ=ON -DTOLVANE_WERROR=ON >/dev/null &&
        pooled cmake --build "$root/build-fuzz" --target fuzz_wave &&
        python3 "$root/tests/fixtures/make_bad_wavs.py" "$corpus/seeds" &&
        rm -rf "$corpus/seeds/folder_named_like.wav" && chmod 644 "$corpus/seeds"/* &&
        mkdir "$corpus/found" &&
        step "$fuzz_runs inputs" &&
        (cd "$corpus" && "$root/build-fuzz/fuzz_wave" -runs="$fuzz_runs" -rss_limit_mb=512 \
            -max_len=65536 -print_final_stats=1 found seeds 2>&1 | tail -n 12)
    } || failed=$?
    # A failing input is kept for a look: crash-*, oom-* or leak-* files.
    find "$corpus" -maxdepth 1 -type f -exec cp {} "$root/build-fuzz/" \; 2>/dev/null || true
    rm -rf "$corpus"
    return "$failed"
}

# ---- Running them ----

# name, what the summary calls it, the pass whose build it needs, and the one it waits for
# whatever that found; in the order they start in when only some can run at once. The desktop
# build has the whole pool first: the page and the tests as built wait on it.
order=(formatting desktop_build as_built in_the_browser sanitized threads fuzzing)
declare -A title=(
    [desktop_build]="the desktop build" [formatting]="formatting"
    [as_built]="tests as built" [in_the_browser]="in the browser"
    [sanitized]="with sanitizers" [threads]="with ThreadSanitizer" [fuzzing]="fuzzing")
declare -A needs=([as_built]=desktop_build [in_the_browser]=desktop_build)
declare -A after=([sanitized]=desktop_build [threads]=desktop_build [fuzzing]=desktop_build)
declare -A status=() took=() started=() pass_of=()
waiting=("${order[@]}")

verdict() { [ "$1" = 0 ] && echo passed || echo FAILED; }
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

finish() { # name status
    status[$1]=$2
    touch "$logs/$1.ended" # for a pass that waits on another's end
    took[$1]=$((SECONDS - ${started[$1]:-$SECONDS}))
    echo "== ${title[$1]}: $(verdict "$2") in $(minutes "${took[$1]}") (log: $logs/$1.log) =="
    if [ "$2" != 0 ]; then
        cat "$logs/$1.log"
        echo "== (end of the log of ${title[$1]}) =="
    fi
}

start_what_can() {
    local rest=() name need
    for name in "${waiting[@]}"; do
        need=${needs[$name]:-}
        if [ -n "$need" ] && [ -n "${status[$need]:-}" ] && [ "${status[$need]}" != 0 ]; then
            echo "not run: ${title[$need]} failed" >"$logs/$name.log"
            finish "$name" 1
            continue
        fi
        need=${need:-${after[$name]:-}}
        if { [ -z "$need" ] || [ -n "${status[$need]:-}" ]; } && [ "${#pass_of[@]}" -lt "$at_once" ]; then
            started[$name]=$SECONDS
            ( "$name" ) >"$logs/$name.log" 2>&1 &
            pass_of[$!]=$name
        else
            rest+=("$name")
        fi
    done
    waiting=(${rest[@]+"${rest[@]}"})
}

echo "== ${#order[@]} passes, up to $at_once at once, $test_jobs tests at once in each, on $cores cores;" \
     "their logs in $logs =="
start_what_can
while [ "${#pass_of[@]}" -gt 0 ]; do
    rc=0
    wait -n -p ended || rc=$?
    name=${pass_of[$ended]}
    unset "pass_of[$ended]"
    finish "$name" "$rc"
    start_what_can
done

summary=()
failed=0
for name in "${order[@]}"; do
    summary+=("${title[$name]}: $(verdict "${status[$name]}") ($(minutes "${took[$name]}"))")
    [ "${status[$name]}" = 0 ] || failed=1
done
(IFS=';'; echo "== ${summary[*]} ==" | sed 's/;/; /g')
echo "== All in $(minutes $((SECONDS - began))) =="
exit "$failed"
