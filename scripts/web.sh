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
common=(platform/common/frame.cpp platform/common/glyphs.cpp platform/common/latch.cpp
        platform/common/mixer.cpp platform/common/pacer.cpp platform/common/scale.cpp
        platform/common/stream_clock.cpp platform/common/format_string.cpp)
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
        tests/test_stream_clock.cpp tests/test_scale.cpp tests/fake_platform.cpp \
        "${logic[@]}" platform/common/format_string.cpp platform/common/mixer.cpp \
        platform/common/pacer.cpp platform/common/scale.cpp platform/common/stream_clock.cpp \
        "$tests/gtest.o" "$tests/gtest_main.o" -o "$tests/tolvane_tests.js"
    em++ "${flags[@]}" -isystem "$gtest/include" "${node_flags[@]}" \
        tests/test_shared.cpp platform/common/latch.cpp platform/common/frame.cpp \
        platform/common/glyphs.cpp build/generated/glyphs.cpp \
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

# FLAC keeps every sample exact (the tuning included) at a fifth of the WAVE bank's size; the
# encoder checks each file decodes to the same samples.
echo "Compressing the sample bank"
for wav in "$root"/build/OCT3/*.wav; do
    flac="$out/OCT3/$(basename "${wav%.wav}").flac"
    [ "$flac" -nt "$wav" ] || flac --silent --best --verify --force -o "$flac" "$wav"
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
for f in "$out"/OCT3/*.flac; do files+=("OCT3/$(basename "$f")"); done
hash=$(cd "$out" && cat "${files[@]:1}" | sha256sum | cut -c1-16)
list=$(printf "'%s', " "${files[@]}")
sed -e "s|@VERSION@|$hash|" -e "s|@FILES@|${list%, }|" "$page/sw.js.in" > "$out/sw.js"
echo "Built the page in $out"

if [ "$serve" = 1 ]; then
    echo "Serving Tolvane at http://127.0.0.1:$port/ (Ctrl+C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out"
fi
