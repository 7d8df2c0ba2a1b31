#!/usr/bin/env bash
# setup.sh -- installs what is missing on Debian 12 and builds Tolvane into build/.
# Usage: scripts/setup.sh [--tests]   (--tests adds the test tools and builds the tests)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tests=0
[ "${1:-}" = "--tests" ] && tests=1

# SDL2_ttf, SDL2_image and libfluidsynth are used at build time only: for the glyphs, the icon
# and the sample bank.
packages=(build-essential cmake pkg-config libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev
          fonts-unifont libfluidsynth-dev musescore-general-soundfont-small)
if [ "$tests" = 1 ]; then
    packages+=(googletest libgtest-dev libbenchmark-dev libx11-dev libxtst-dev python3 xvfb xauth
               xdotool x11-utils x11-xserver-utils imagemagick pulseaudio pulseaudio-utils
               desktop-file-utils appstream librsvg2-bin dpkg-dev file lintian man-db
               clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WERROR=ON \
      -DBUILD_TESTING=$([ "$tests" = 1 ] && echo ON || echo OFF) >/dev/null
cmake --build "$build" -j"$(nproc)"
