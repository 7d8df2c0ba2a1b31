#!/usr/bin/env bash
# run.sh -- sets up and builds Tolvane with its benchmarks, then measures everything (a few
# minutes). Figures go to standard output as a table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
exec python3 "$root/bench/measure.py" "$@"
