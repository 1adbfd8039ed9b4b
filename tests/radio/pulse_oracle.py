#!/usr/bin/env python3
"""Pulse of one window, computed apart from the program from ffmpeg's own mono down-mix.

usage: pulse_oracle.py FILE FIRST_SAMPLE [SECONDS]
Decodes the whole file with ffmpeg to mono 32-bit float at 22050 Hz, cuts SECONDS (60) from
FIRST_SAMPLE on, and prints "pulse flux" with the shipped calibration.
"""
import math
import struct
import subprocess
import sys

LOUD_MEAN, LOUD_SD = -12.578669291734695, 4.590102208398832
FLUX_MEAN, FLUX_SD = 11.745051614500364, 4.41911688539979
LOUD_W, FLUX_W = 0.45, 0.55
RATE, HOP = 22050, 1024


def main():
    path, first = sys.argv[1], int(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    samples = struct.unpack("<%df" % (len(raw) // 4), raw[:len(raw) // 4 * 4])
    window = samples[first:first + seconds * RATE]
    n = len(window) // HOP
    levels = []
    for i in range(n):
        frame = window[i * HOP:(i + 1) * HOP]
        levels.append(math.sqrt(sum(x * x for x in frame) / HOP) + 1e-9)
    mean = sum(levels) / n
    loud = 20 * math.log10(mean)
    rise = sum(max(0.0, levels[i] - levels[i - 1]) for i in range(1, n))
    flux = rise / (n * mean) * 100
    pulse = 50 + 20 * (LOUD_W * (loud - LOUD_MEAN) / LOUD_SD + FLUX_W * (flux - FLUX_MEAN) / FLUX_SD)
    print("%.6f %.6f" % (pulse, flux))


if __name__ == "__main__":
    main()
