#!/usr/bin/env bash
# setup.sh -- installs what is missing on Debian 12 and builds Tolvane into build/.
# Usage: scripts/setup.sh [--tests] [--packages-only]
#   --tests adds the test tools and builds the tests; --packages-only installs and builds nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tests=0
build=1
for arg in "$@"; do
    case "$arg" in
    --tests) tests=1 ;;
    --packages-only) build=0 ;;
    esac
done

# SDL2_ttf, SDL2_image and libfluidsynth are used at build time only: for the glyphs, the icon
# and the sample bank.
packages=(build-essential cmake pkg-config libsdl2-dev libpulse-dev libdbus-1-dev
          libsdl2-ttf-dev libsdl2-image-dev
          fonts-unifont libfluidsynth-dev musescore-general-soundfont-small)
if [ "$tests" = 1 ]; then
    packages+=(googletest libgtest-dev libbenchmark-dev libx11-dev libxtst-dev python3 xvfb xauth
               xdotool x11-utils x11-xserver-utils imagemagick pulseaudio pulseaudio-utils
               pipewire pipewire-pulse wireplumber dbus
               desktop-file-utils appstream librsvg2-bin dpkg-dev file lintian man-db
               clang libclang-rt-14-dev clang-format weston openbox
               python3-mido fluidsynth xclip dbus-daemon python3-dbus python3-gi)
fi

# The browser build and its tests: Debian's emscripten (large: about 230 MB to download), the
# FLAC encoder for the page's samples, and the two browsers the page is tested in. Their
# recommendations (desktop helpers, printing) are not needed here.
lean=()
if [ "$tests" = 1 ]; then
    lean=(emscripten flac librsvg2-bin chromium firefox-esr python3-websocket)
fi

# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
install_missing "" "${packages[@]}"
if [ "${#lean[@]}" -gt 0 ]; then
    install_missing --no-install-recommends "${lean[@]}"
fi

# The page's tests audit it with axe-core, from the npm registry at a pinned version, into the
# build folder (never into the tree).
axe_version=4.10.2
axe="$root/build/npm/node_modules/axe-core"
if [ "$tests" = 1 ] && ! grep -qs "\"version\": \"$axe_version\"" "$axe/package.json"; then
    command -v npm >/dev/null || install_missing --no-install-recommends npm
    mkdir -p "$root/build/npm"
    npm install --prefix "$root/build/npm" --no-audit --no-fund --no-save -E \
        "axe-core@$axe_version" >/dev/null
fi

[ "$build" = 1 ] || exit 0
cd "$root"
cmake --preset "$([ "$tests" = 1 ] && echo tests || echo default)" -DTOLVANE_WERROR=ON \
      -DBUILD_TESTING=$([ "$tests" = 1 ] && echo ON || echo OFF) >/dev/null
# A job a core; under scripts/test.sh, a share of the one pool its builds draw from (MAKEFLAGS
# names it, and a -j here would leave it).
jobs=()
[[ "${MAKEFLAGS:-}" == *jobserver-auth* ]] || jobs=(-j"$(nproc)")
cmake --build build "${jobs[@]}"
