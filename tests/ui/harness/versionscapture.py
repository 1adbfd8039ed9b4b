#!/usr/bin/env python3
"""What the test sound system's capture heard, for the versions harness.

  versionscapture.py tail CAPTURE STREAM
      copies what is written to CAPTURE into STREAM as it comes; the output truncates CAPTURE when
      it opens again, so STREAM is everything played, back to back
  versionscapture.py level STREAM FORMAT SECONDS
      the RMS level (dBFS) of the last SECONDS of STREAM
  versionscapture.py size STREAM
  versionscapture.py edge SEGMENT FORMAT first|last TRACK
      where in TRACK the first (or last) second of music in SEGMENT (one opening of the output, so
      one format: STREAM.1, STREAM.2 ...) stands: the place its music begins, or ends
  versionscapture.py join STREAM FORMAT FROM TRACK [TRACK2]
      where the music in STREAM from byte FROM on stands in TRACK (and TRACK2, the same songs at
      another level): the last place heard before the music changed level or stopped and the first
      after it, found by normalised cross-correlation, and the silence between; prints
      "before AFTER_S after S gap S jump S" where jump is the distance the music moved in the song
      beyond the time that went by, and "dry S": the silence inside the first part (the output ran
      dry there)
  versionscapture.py gain STREAM FORMAT START END TRACK...
      how loud bytes START to END of STREAM play their song: the stretch is found in the TRACKs by
      cross-correlation and its level compared with the same music in the file; prints
      "gain DB ncc C at S track N halves DB DB level DBFS" (the halves tell a steady reading)

FORMAT is "RATE:CHANNELS:BITS" as the program's log names its output (bits 16 or 32).
"""
import math
import operator
import os
import struct
import subprocess
import sys
import time

LOW = 250  # the rate the correlation works at: pink noise keeps plenty below 125 Hz


def fmt(text):
    rate, ch, bits = (int(x) for x in text.split(":"))
    return rate, ch, bits


def frames_of(path, form, start, end=None):
    rate, ch, bits = form
    size = bits // 8 * ch
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read((end - start) if end is not None else -1)
    data = data[: len(data) // size * size]
    return data


def level(data, form):
    rate, ch, bits = form
    n = len(data) // (bits // 8)
    if n == 0:
        return -200.0
    vals = struct.unpack("<%d%s" % (n, "i" if bits == 32 else "h"), data)
    full = float(2 ** (bits - 1))
    ms = sum(v * v for v in vals[:: max(1, n // 200000)]) / len(vals[:: max(1, n // 200000)])
    return 10 * math.log10(ms / (full * full) + 1e-30)


def low_rate(data, form):
    """The capture bytes at LOW Hz, one channel, as floats."""
    rate, ch, bits = form
    p = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "s32le" if bits == 32 else "s16le",
                        "-ar", str(rate), "-ac", str(ch), "-i", "-", "-ac", "1", "-ar", str(LOW), "-f", "f32le", "-"],
                       input=data, capture_output=True, check=True)
    return list(struct.unpack("<%df" % (len(p.stdout) // 4), p.stdout))


def track_low(path):
    p = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-ac", "1", "-ar", str(LOW), "-f", "f32le",
                        "-"], capture_output=True, check=True)
    return list(struct.unpack("<%df" % (len(p.stdout) // 4), p.stdout))


def best_place(win, ref, lo=0, hi=None):
    """(offset in ref, ncc) of the best match of win."""
    n = len(win)
    m = sum(win) / n
    w = [x - m for x in win]
    wn = math.sqrt(sum(x * x for x in w)) or 1.0
    hi = len(ref) - n if hi is None else min(hi, len(ref) - n)
    # The window has a zero mean, so the reference's mean under it drops out of the product; its
    # energy about that mean comes from running sums.
    s1 = [0.0]
    s2 = [0.0]
    for x in ref:
        s1.append(s1[-1] + x)
        s2.append(s2[-1] + x * x)
    best = (0, -2.0)
    for off in range(max(0, lo), hi + 1):
        num = sum(map(operator.mul, w, ref[off:off + n]))
        sm = s1[off + n] - s1[off]
        en = s2[off + n] - s2[off] - sm * sm / n
        c = num / (wn * (math.sqrt(en) if en > 0 else 1.0))
        if c > best[1]:
            best = (off, c)
    return best


def join(stream, form, start, tracks):
    rate, ch, bits = form
    frame = bits // 8 * ch
    start -= start % frame
    data = frames_of(stream, form, start)
    block = rate // 100 * frame  # 10 ms
    levels = [level(data[i:i + block], form) for i in range(0, len(data) - block + 1, block)]
    if len(levels) < 300:
        print("short %d" % len(levels))
        return 1
    first = sorted(levels[:100])[50]
    last = sorted(levels[-100:])[50]
    loud = [l > min(first, last) - 20 for l in levels]
    # The change: the last block at the first level before the level changes for good, or the
    # silence between the two parts.
    change = None
    for i in range(len(levels)):
        if abs(levels[i] - last) < abs(levels[i] - first) - 1.5 and all(
                abs(l - last) < abs(l - first) or not lo for l, lo in zip(levels[i:i + 30], loud[i:i + 30])):
            change = i
            break
    if change is None:
        # One level throughout: the music changed where it fell silent, if it did.
        quiet = [i for i, x in enumerate(loud) if not x]
        change = quiet[-1] + 1 if quiet else len(levels) // 2
    end_before = change
    while end_before > 0 and not loud[end_before - 1]:
        end_before -= 1
    gap = (change - end_before) * 0.01
    begin_after = change
    while begin_after < len(levels) and not loud[begin_after]:
        begin_after += 1
    gap = (begin_after - end_before) * 0.01
    # Silence inside the first part: the output ran dry there (the music came late), and a clock
    # that went on meanwhile would stand ahead of what was heard.
    heard = [i for i in range(end_before) if loud[i]]
    dry = sum(1 for i in range(heard[0], end_before) if not loud[i]) * 0.01 if heard else 0.0
    low = low_rate(data, form)
    ref = track_low(tracks[0])
    win = LOW  # one second
    b_end = end_before * LOW // 100 - LOW // 20  # keep clear of the change itself
    a_start = begin_after * LOW // 100 + LOW // 20
    if b_end - win < 0 or a_start + win > len(low):
        print("short around the change")
        return 1
    ob, cb = best_place(low[b_end - win:b_end], ref)
    ref2 = track_low(tracks[1]) if len(tracks) > 1 else ref
    oa, ca = best_place(low[a_start:a_start + win], ref2)
    before = (ob + win) / LOW + (end_before * LOW // 100 - b_end) / LOW
    after = oa / LOW - (a_start - begin_after * LOW // 100) / LOW
    print("before %.3f after %.3f gap %.3f jump %.3f ncc %.2f %.2f levels %.1f %.1f dry %.2f" %
          (before, after, gap, after - before, cb, ca, first, last, dry))
    return 0


def rms(xs):
    m = sum(xs) / len(xs)
    return math.sqrt(sum((x - m) ** 2 for x in xs) / len(xs)) or 1e-12


def gain(stream, form, start, end, tracks):
    """How loud the stretch [start, end) of the stream plays its song against the song's own file:
    the stretch is found in the tracks by cross-correlation and the two compared over the same
    music, so the reading does not depend on where in the noise it falls."""
    rate, ch, bits = form
    frame = bits // 8 * ch
    start -= start % frame
    data = frames_of(stream, form, start, end)
    if len(data) < rate * frame // 2:
        print("short")
        return 1
    low = low_rate(data, form)
    win = low[LOW // 20:len(low) - LOW // 20]  # clear of the resampler's edges
    best = None
    for n, track in enumerate(tracks):
        ref = track_low(track)
        off, c = best_place(win, ref)
        if best is None or c > best[1]:
            best = (off, c, n, ref)
    off, c, n, ref = best
    seg = ref[off:off + len(win)]
    half = len(win) // 2
    g = 20 * math.log10(rms(win) / rms(seg))
    g1 = 20 * math.log10(rms(win[:half]) / rms(seg[:half]))
    g2 = 20 * math.log10(rms(win[half:]) / rms(seg[half:]))
    print("gain %.2f ncc %.2f at %.2f track %d halves %.2f %.2f level %.2f" %
          (g, c, (off - LOW // 20) / LOW, n + 1, g1, g2, level(data, form)))
    return 0


def edge(path, form, which, track):
    rate, ch, bits = form
    frame = bits // 8 * ch
    data = frames_of(path, form, 0)
    block = rate // 100 * frame
    levels = [level(data[i:i + block], form) for i in range(0, len(data) - block + 1, block)]
    if not levels:
        print("empty")
        return 1
    top = max(levels)
    loud = [i for i, l in enumerate(levels) if l > top - 25]
    low = low_rate(data, form)
    ref = track_low(track)
    if which == "first":
        at = loud[0] * LOW // 100
        off, c = best_place(low[at:at + LOW], ref)
        print("first %.3f ncc %.2f" % (off / LOW, c))
    else:
        end = (loud[-1] + 1) * LOW // 100
        off, c = best_place(low[max(0, end - LOW):end], ref)
        print("last %.3f ncc %.2f" % ((off + min(LOW, end)) / LOW, c))
    return 0


def main():
    cmd = sys.argv[1]
    if cmd == "tail":
        src, out = sys.argv[2], sys.argv[3]
        pos = 0
        segment = 1
        seg = open("%s.%d" % (out, segment), "ab")
        with open(out, "ab") as o:
            while True:
                try:
                    size = os.path.getsize(src)
                except OSError:
                    size = 0
                if size < pos:
                    pos = 0
                    segment += 1
                    seg.close()
                    seg = open("%s.%d" % (out, segment), "ab")
                if size > pos:
                    with open(src, "rb") as f:
                        f.seek(pos)
                        data = f.read(size - pos)
                    o.write(data)
                    o.flush()
                    seg.write(data)
                    seg.flush()
                    pos += len(data)
                time.sleep(0.02)
    if cmd == "size":
        print(os.path.getsize(sys.argv[2]))
        return 0
    form = fmt(sys.argv[3])
    if cmd == "level":
        rate, ch, bits = form
        n = int(float(sys.argv[4]) * rate) * ch * bits // 8
        size = os.path.getsize(sys.argv[2])
        start = max(0, size - n)
        start -= start % (ch * bits // 8)
        print("%.2f" % level(frames_of(sys.argv[2], form, start), form))
        return 0
    if cmd == "edge":
        return edge(sys.argv[2], form, sys.argv[4], sys.argv[5])
    if cmd == "gain":
        return gain(sys.argv[2], form, int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:])
    if cmd == "join":
        return join(sys.argv[2], form, int(sys.argv[4]), sys.argv[5:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
