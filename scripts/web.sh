#!/usr/bin/env bash
# web.sh -- builds Tolvane for the browser into build-web/: the same logic and shared platform
# code compiled by Debian's emscripten onto the page's platform layer, the sample bank as FLAC,
# the page, its manifest and its service worker. With --serve it then serves build-web/ on
# 127.0.0.1 and prints the address to open.
# With --unit-tests it instead builds the logic's unit tests and the shared platform code's tests
# with emscripten into build-web-tests/ and runs them under node.
# Usage: scripts/web.sh [--serve [PORT] | --unit-tests]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-web"
serve=0
unit=0
port=8640
if [ "${1:-}" = "--serve" ]; then
    serve=1
    port=${2:-$port}
elif [ "${1:-}" = "--unit-tests" ]; then
    unit=1
fi

# The glyphs and the sample bank come from the desktop build.
if [ ! -f "$root/build/generated/glyphs.cpp" ] || [ ! -f "$root/build/OCT3/041.wav" ]; then
    "$root/scripts/setup.sh"
    cmake --build "$root/build" --target samples
fi

packages=(emscripten flac librsvg2-bin python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi
# Debian's emcc runs its JavaScript tools with whatever node is first on the PATH; the modules
# they need are Debian's.
export NODE_PATH=/usr/share/nodejs

logic=(app/app.cpp state/state.cpp input/input.cpp sequencer/sequencer.cpp display/display.cpp)
common=(platform/common/config.cpp platform/common/frame.cpp platform/common/glyphs.cpp
        platform/common/latch.cpp platform/common/mixer.cpp platform/common/pacer.cpp platform/common/scale.cpp
        platform/common/stream_clock.cpp platform/common/wave.cpp platform/common/format_string.cpp)
web=(platform/web/system.cpp platform/web/canvas.cpp platform/web/input.cpp
     platform/web/sound.cpp platform/web/loop.cpp)
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I.)

if [ "$unit" = 1 ]; then
    # The same tests the desktop build runs on the fake platform, built for WebAssembly: the
    # logic behaves the same on the browser's 32-bit machine. GoogleTest is Debian's source.
    tests="$root/build-web-tests"
    gtest=/usr/src/googletest/googletest
    mkdir -p "$tests"
    cd "$root"
    # Loaded at once: this emscripten would fetch the module, which node 18 and later cannot do
    # from a file name.
    node_flags=(-sENVIRONMENT=node -sEXIT_RUNTIME=1 -sINITIAL_MEMORY=64MB -sWASM_ASYNC_COMPILATION=0)
    if [ ! -f "$tests/gtest.o" ]; then
        echo "Compiling GoogleTest for WebAssembly"
        em++ -std=c++20 -O1 -I"$gtest/include" -I"$gtest" -c "$gtest/src/gtest-all.cc" \
            -o "$tests/gtest.o"
        em++ -std=c++20 -O1 -I"$gtest/include" -c "$gtest/src/gtest_main.cc" \
            -o "$tests/gtest_main.o"
    fi
    echo "Compiling the unit tests for WebAssembly"
    em++ "${flags[@]}" -isystem "$gtest/include" "${node_flags[@]}" \
        tests/test_state.cpp tests/test_display.cpp tests/test_input.cpp \
        tests/test_sequencer.cpp tests/test_tempo.cpp tests/test_app.cpp \
        tests/test_invariants.cpp tests/test_mixer.cpp tests/test_pacer.cpp \
        tests/test_stream_clock.cpp tests/test_scale.cpp tests/test_realtime.cpp \
        tests/fake_platform.cpp platform/common/realtime.cpp \
        "${logic[@]}" platform/common/format_string.cpp platform/common/mixer.cpp \
        platform/common/pacer.cpp platform/common/scale.cpp platform/common/stream_clock.cpp \
        "$tests/gtest.o" "$tests/gtest_main.o" -o "$tests/tolvane_tests.js"
    em++ "${flags[@]}" -isystem "$gtest/include" "${node_flags[@]}" \
        tests/test_shared.cpp platform/common/latch.cpp platform/common/frame.cpp \
        platform/common/glyphs.cpp platform/common/wave.cpp build/generated/glyphs.cpp \
        "$tests/gtest.o" "$tests/gtest_main.o" -o "$tests/shared_tests.js"
    echo "== The unit tests, under node =="
    status=0
    for t in tolvane_tests shared_tests; do
        node "$tests/$t.js" --gtest_brief=1 || status=1
    done
    exit "$status"
fi

mkdir -p "$out/OCT3"
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
echo "Compiling for the browser"
(cd "$root" && emcc "${flags[@]}" -DTOLVANE_VERSION="\"$version\"" \
    "${logic[@]}" app/main_web.cpp "${common[@]}" "${web[@]}" build/generated/glyphs.cpp \
    --js-library platform/web/library.js \
    -sENVIRONMENT=web -sEXIT_RUNTIME=0 -sFILESYSTEM=0 -sINITIAL_MEMORY=16MB \
    -sSINGLE_FILE=1 -sWASM_ASYNC_COMPILATION=0 \
    -o "$out/tolvane.js")

# The page's bank: the notes end to end in a few FLAC files, which keep each sample exact (the
# tuning included) at a sixth of the WAVE files' size, cost a few requests instead of 41 and
# decode side by side on the browser's threads; and a table of which file each note is in, where
# it begins and how long it is. The encoder checks each file decodes to the same samples.
parts=4
echo "Compressing the sample bank"
rm -f "$out"/OCT3/*.flac "$out"/OCT3/*.json
python3 - "$root/build/OCT3" "$out/OCT3" "$parts" <<'PY'
import json, os, sys, wave
source, target, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
notes = []
for name in sorted(n for n in os.listdir(source) if n.endswith(".wav")):
    with wave.open(os.path.join(source, name)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 44100), name
        notes.append((name, w.readframes(w.getnframes())))
# Parts of about the same length, each a run of neighbouring notes.
total, table, done = sum(len(d) for _, d in notes), {}, 0
raws = [open(os.path.join(target, "bank-%d.raw" % p), "wb") for p in range(parts)]
at = [0] * parts
for name, data in notes:
    p = min(parts - 1, done * parts // total)
    raws[p].write(data)
    table[name] = [p, at[p], len(data) // 2]
    at[p] += len(data) // 2
    done += len(data)
for r in raws:
    r.close()
with open(os.path.join(target, "bank.json"), "w") as f:
    json.dump({"parts": parts, "notes": table}, f, separators=(",", ":"))
PY
for ((p = 0; p < parts; p++)); do
    flac --silent --best --verify --force --force-raw-format --endian=little --sign=signed \
         --channels=1 --bps=16 --sample-rate=44100 -o "$out/OCT3/bank-$p.flac" \
         "$out/OCT3/bank-$p.raw"
    rm -f "$out/OCT3/bank-$p.raw"
done

page="$root/platform/web/page"
cp "$page/index.html" "$page/manifest.webmanifest" "$out/"
cp "$root/data/tolvane.svg" "$out/tolvane.svg"
for size in 192 512; do
    rsvg-convert -w "$size" -h "$size" -o "$out/icon-$size.png" "$root/data/tolvane.svg"
done

# The service worker keeps every file; its version changes with any of them, so a new build
# replaces what a browser kept.
files=(./ index.html tolvane.js manifest.webmanifest tolvane.svg icon-192.png
       icon-512.png)
files+=(OCT3/bank.json)
for ((p = 0; p < parts; p++)); do files+=("OCT3/bank-$p.flac"); done
hash=$(cd "$out" && cat "${files[@]:1}" | sha256sum | cut -c1-16)
list=$(printf "'%s', " "${files[@]}")
sed -e "s|@VERSION@|$hash|" -e "s|@FILES@|${list%, }|" "$page/sw.js.in" > "$out/sw.js"
echo "Built the page in $out"

if [ "$serve" = 1 ]; then
    echo "Serving Tolvane at http://127.0.0.1:$port/ (Ctrl+C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out"
fi
