#!/usr/bin/env bash
# run.sh -- sets up and builds Tolvane if needed, then starts it beside its generated samples.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root/build"
exec ./tolvane
