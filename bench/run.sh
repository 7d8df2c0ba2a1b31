#!/usr/bin/env bash
# run.sh -- sets up and builds Tolvane with its benchmarks, then measures everything (about half an
# hour): frame costs, start-up beside xmessage, CPU, memory, click-to-sound through a private
# PulseAudio server, the loop's timing through PulseAudio and through PipeWire, and the page in
# the browser (its size, load times, long tasks, a phone's figures, click path and Lighthouse's
# scores). Figures go to standard output as tables.
# Usage: bench/run.sh [RUNS [START-UP RUNS [CLICKS [LOOP SECONDS]]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

# PipeWire only for the loop's timing, without its recommends: pipewire-alsa would take ALSA's
# default device away from the PulseAudio the tests use.
missing=()
for p in pipewire pipewire-pulse wireplumber dbus-daemon; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

# The test harness is a package in tests/.
export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"
python3 "$root/bench/measure.py" "${1:-3}" "${2:-20}"
echo
python3 "$root/bench/latency.py" "${3:-60}"
echo
python3 "$root/bench/steady.py" "${4:-60}" "${3:-60}"
echo
python3 "$root/bench/steady.py" "${4:-60}" "${3:-60}" --pipewire
echo
# The page: built, then measured in headless Chromium (Debian's own Python has its WebSocket
# client).
"$root/scripts/web.sh"
/usr/bin/python3 "$root/bench/web.py" 5 "${3:-60}"
echo
# Lighthouse comes from the npm registry into a cache folder of its own (bench/lighthouse.py).
command -v npm >/dev/null || {
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
}
/usr/bin/python3 "$root/bench/lighthouse.py" 5
