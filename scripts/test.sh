#!/usr/bin/env bash
# test.sh -- sets up and builds Tolvane with its tests, then runs every test: the unit tests, the
# sample-bank checks and the end-to-end tests of the real window under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
cd "$root/build"
ctest --output-on-failure -j2
