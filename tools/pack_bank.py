"""pack_bank.py -- the page's sample bank: the 41 notes end to end in a few FLAC files, which keep
each sample exact (the tuning included) at a sixth of the WAVE files' size, cost a few requests
instead of 41 and decode side by side on the browser's threads; and a table of which file each
note is in, where it begins and how long it is. The encoder checks each file decodes to the same
samples.
Usage: python3 tools/pack_bank.py WAVE-FOLDER OUT-FOLDER PARTS"""

import json
import os
import subprocess
import sys
import wave


def main():
    source, target, parts = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(target, exist_ok=True)
    notes = []
    for name in sorted(n for n in os.listdir(source) if n.endswith(".wav")):
        with wave.open(os.path.join(source, name)) as w:
            assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 44100), name
            notes.append((name, w.readframes(w.getnframes())))
    # Parts of about the same length, each a run of neighbouring notes.
    total, table, done = sum(len(d) for _, d in notes), {}, 0
    raws = [bytearray() for _ in range(parts)]
    for name, data in notes:
        p = min(parts - 1, done * parts // total)
        table[name] = [p, len(raws[p]) // 2, len(data) // 2]
        raws[p] += data
        done += len(data)
    for p, raw in enumerate(raws):
        subprocess.run(["flac", "--silent", "--best", "--verify", "--force", "--force-raw-format",
                        "--endian=little", "--sign=signed", "--channels=1", "--bps=16",
                        "--sample-rate=44100", "-o", os.path.join(target, "bank-%d.flac" % p),
                        "-"], input=bytes(raw), check=True)
    with open(os.path.join(target, "bank.json"), "w") as f:
        json.dump({"parts": parts, "notes": table}, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
