#!/usr/bin/env python3
"""What the work and box harness reads off the screen and out of the capture.

    workboxprobe.py lines PNG              every line of words tesseract reads in a window shot,
                                           as "x y w h | words" (window pixels)
    workboxprobe.py find PNG PHRASE [N]    "x y x0 x1": the middle of the Nth place from the top (1
                                           by default) where the words of PHRASE stand in a row on
                                           one line, and where they start and end; exit 1 when they
                                           are not there
    workboxprobe.py order PNG A B ...      exit 0 when the names A, B, ... are all read and stand in
                                           that order from top to bottom; prints their y
    workboxprobe.py colour PNG #RRGGBB Y X0 X1
                                           the middle x of the longest run of pixels of about that colour on row Y
                                           between X0 and X1; exit 1 when there are none
    workboxprobe.py glyphs PNG X0 X1 Y0 Y1
                                           the middle y of each run of rows (8 px or more) holding light
                                           pixels between X0 and X1, from Y0 to Y1: the glyphs of a column
    workboxprobe.py begins CAPTURE PCM FROM
                                           exit 0 when the first 8 KiB of PCM stand in CAPTURE at
                                           byte FROM or less than a second's bytes after it
"""
import os
import re
import subprocess
import sys
import tempfile

SCALE = 2
# One thread: on a busy machine tesseract's own threads only wait for each other.
ONE_THREAD = dict(os.environ, OMP_THREAD_LIMIT="1")


def words(png, negate=True):
    # Light words on a dark page: the shot is enlarged and turned to dark on light for tesseract.
    # Dark words on a light pill are read from the shot as it is.
    with tempfile.NamedTemporaryFile(suffix=".png") as big:
        subprocess.run(["convert", png, "-resize", f"{SCALE * 100}%", "-colorspace", "gray"]
                       + (["-negate"] if negate else []) + ["-normalize", big.name], check=True)
        tsv = subprocess.run(["tesseract", big.name, "-", "--psm", "11", "tsv"], check=True, env=ONE_THREAD,
                             capture_output=True, text=True).stdout
    out = []
    for row in tsv.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        x, y, w, h = (int(v) // SCALE for v in f[6:10])
        out.append({"block": int(f[2]), "par": int(f[3]), "line": int(f[4]), "x": x, "y": y, "w": w, "h": h,
                    "text": f[11].strip()})
    return out


def lines(png, negate=True):
    # Words of one line: those whose middles stand within half a word's height of each other, so a
    # line that tesseract splits at a wide gap ("5 performances  ·  3 complete") stays one.
    rows = []
    for w in sorted(words(png, negate), key=lambda w: w["y"] + w["h"] / 2):
        mid = w["y"] + w["h"] / 2
        if rows and abs(mid - rows[-1]["mid"]) <= max(4, min(w["h"], rows[-1]["h"]) / 2):
            rows[-1]["words"].append(w)
        else:
            rows.append({"mid": mid, "h": w["h"], "words": [w]})
    out = [sorted(r["words"], key=lambda w: w["x"]) for r in rows]
    out.sort(key=lambda ws: (ws[0]["y"], ws[0]["x"]))
    return out


def fold(text):
    return re.sub(r"[^0-9a-z]", "", text.lower())


def places(png, phrase, negate=True):
    want = [fold(p) for p in phrase.split() if fold(p)]
    found = []
    for ws in lines(png, negate):
        ws = [w for w in ws if fold(w["text"])]
        got = [fold(w["text"]) for w in ws]
        for i in range(len(got) - len(want) + 1):
            if all(got[i + k] == want[k] or (len(want[k]) >= 4 and want[k] in got[i + k])
                   for k in range(len(want))):
                first, last = ws[i], ws[i + len(want) - 1]
                x0, x1 = first["x"], last["x"] + last["w"]
                y0 = min(w["y"] for w in ws[i:i + len(want)])
                y1 = max(w["y"] + w["h"] for w in ws[i:i + len(want)])
                found.append(((x0 + x1) // 2, (y0 + y1) // 2, x0, x1))
    found.sort(key=lambda p: (p[1], p[0]))
    return found


def main(argv):
    if len(argv) >= 2 and argv[0] == "lines":
        for ws in lines(argv[1]):
            x0 = ws[0]["x"]
            y0 = min(w["y"] for w in ws)
            x1 = max(w["x"] + w["w"] for w in ws)
            y1 = max(w["y"] + w["h"] for w in ws)
            print(f"{x0} {y0} {x1 - x0} {y1 - y0} | {' '.join(w['text'] for w in ws)}")
        return 0
    if len(argv) in (3, 4) and argv[0] == "find":
        n = int(argv[3]) if len(argv) == 4 else 1
        found = places(argv[1], argv[2])
        if len(found) < n:
            found = places(argv[1], argv[2], negate=False)
        if len(found) < n:
            return 1
        print(*found[n - 1])
        return 0
    if len(argv) >= 3 and argv[0] == "order":
        ys = []
        for name in argv[2:]:
            found = places(argv[1], name)
            if not found:
                print(f"{name}: not read")
                return 1
            ys.append(found[0][1])
        print(" ".join(f"{n}@{y}" for n, y in zip(argv[2:], ys)))
        return 0 if ys == sorted(ys) and len(set(ys)) == len(ys) else 1
    if len(argv) == 6 and argv[0] == "colour":
        want = [int(argv[2][i:i + 2], 16) for i in (1, 3, 5)]
        y, x0, x1 = int(argv[3]), int(argv[4]), int(argv[5])
        row = subprocess.run(["convert", argv[1], "-crop", f"{x1 - x0}x1+{x0}+{y}", "+repage", "-depth", "8",
                              "rgb:-"], check=True, capture_output=True).stdout
        xs = [x0 + i // 3 for i in range(0, len(row) - 2, 3)
              if max(abs(row[i + k] - want[k]) for k in range(3)) <= 12]
        if not xs:
            return 1
        runs = [[xs[0], xs[0]]]
        for x in xs[1:]:
            if x - runs[-1][1] <= 3:
                runs[-1][1] = x
            else:
                runs.append([x, x])
        a, b = max(runs, key=lambda r: r[1] - r[0])
        print((a + b) // 2)
        return 0
    if len(argv) == 6 and argv[0] == "glyphs":
        x0, x1, y0, y1 = (int(v) for v in argv[2:])
        rows = subprocess.run(["convert", argv[1], "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", "-depth", "8",
                               "rgb:-"], check=True, capture_output=True).stdout
        width = (x1 - x0) * 3
        lit = [y0 + i // width for i in range(0, len(rows) - 2, 3) if sum(rows[i:i + 3]) > 250]
        runs = []
        for y in sorted(set(lit)):
            if runs and y - runs[-1][1] <= 2:
                runs[-1][1] = y
            else:
                runs.append([y, y])
        found = [(a + b) // 2 for a, b in runs if b - a + 1 >= 8]
        print(" ".join(str(y) for y in found))
        return 0 if found else 1
    if len(argv) == 4 and argv[0] == "begins":
        got = open(argv[1], "rb").read()
        head = open(argv[2], "rb").read()[:8192]
        start = min(int(argv[3]), len(got))
        at = got.find(head, start)
        print(f"first samples at byte {at} of {len(got)} (looked from {start})")
        return 0 if at >= 0 and at - start < 44100 * 8 else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
