#!/usr/bin/env bash
# run.sh -- sets up and builds Tolvane with its benchmarks, then measures everything (about ten
# minutes): frame costs, start-up beside xmessage, CPU, memory, and click-to-sound through a
# private PulseAudio server. Figures go to standard output as tables.
# Usage: bench/run.sh [RUNS [START-UP RUNS [CLICKS]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
python3 "$root/bench/measure.py" "${1:-3}" "${2:-20}"
echo
python3 "$root/bench/latency.py" "${3:-60}"
