#!/usr/bin/env bash
# web.sh -- builds Tolvane for the browser into build-web/page/ with the CMake preset "web": the
# same logic and shared platform code compiled by Debian's emscripten onto the page's platform
# layer, the sample bank as FLAC, the page, its manifest and its service worker. With --serve it
# then serves build-web/page/ on 127.0.0.1 and prints the address to open.
# With --unit-tests it instead builds the logic's unit tests and the shared platform code's tests
# with emscripten (the preset "web-tests", in build-web-tests/) and runs them under node.
# Usage: scripts/web.sh [--serve [PORT] | --unit-tests]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=web
port=8640
case "${1:-}" in
--serve) port=${2:-$port} ;;
--unit-tests) preset=web-tests ;;
esac

# The glyphs and the sample bank come from the desktop build's tools.
if [ ! -f "$root/build/generated/glyphs.cpp" ] || [ ! -f "$root/build/OCT3/041.wav" ]; then
    "$root/scripts/setup.sh"
fi
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
install_missing --no-install-recommends emscripten flac librsvg2-bin python3
# Debian's emcc runs its JavaScript tools with whatever node is first on the PATH; the modules
# they need are Debian's.
export NODE_PATH=/usr/share/nodejs

cd "$root"
cmake --preset "$preset" >/dev/null
# A job a core; under scripts/test.sh, a share of the one pool its builds draw from.
jobs=()
[[ "${MAKEFLAGS:-}" == *jobserver-auth* ]] || jobs=(-j"$(nproc)")
if [ "$preset" = web-tests ]; then
    cmake --build build-web-tests "${jobs[@]}" --target tolvane_tests shared_tests
    echo "== The unit tests, under node =="
    exec ctest --test-dir build-web-tests --output-on-failure
fi
cmake --build build-web "${jobs[@]}"
echo "Built the page in $root/build-web/page"
if [ "${1:-}" = "--serve" ]; then
    echo "Serving Tolvane at http://127.0.0.1:$port/ (Ctrl+C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/build-web/page"
fi
