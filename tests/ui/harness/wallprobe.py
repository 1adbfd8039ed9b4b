#!/usr/bin/env python3
"""What the wall harness expects and what it reads off the screen.

    wallprobe.py expect MANIFEST        shell assignments: the leading names of each order, the
                                        names given photographs and birth years, the composers
    wallprobe.py ground NAME            the face colour of a name without a photograph (#rrggbb)
    wallprobe.py near A B TOLERANCE     exit 0 when colours A and B differ by at most TOLERANCE
    wallprobe.py columns X0 X1 Y0 Y1    from a screenshot on standard input (PGM): the centres of
                                        the bright text runs in that band, one per column
"""
import colorsys
import json
import shlex
import sys


def hue(name):
    # Over UTF-16 code units, as the window counts.
    h = 0
    units = name.encode("utf-16-le")
    for i in range(0, len(units), 2):
        h = (h * 31 + int.from_bytes(units[i:i + 2], "little")) % 360
    return h


def ground(name):
    r, g, b = colorsys.hls_to_rgb(hue(name) / 360, 0.17, 0.22)
    return "#%02x%02x%02x" % (round(r * 255), round(g * 255), round(b * 255))


def expect(manifest):
    with open(manifest) as f:
        m = json.load(f)
    albums, tracks = {}, {}
    for a in m["albums"]:
        albums[a["albumArtist"]] = albums.get(a["albumArtist"], 0) + 1
        tracks[a["albumArtist"]] = tracks.get(a["albumArtist"], 0) + a["tracks"]
    names = [n for n in albums if n != "Various Artists"]
    most = sorted(names, key=lambda n: (-albums[n], -tracks[n], n.lower(), n))
    everyone = names + ["Various Artists"] + m["composers"]
    az = sorted(everyone, key=lambda n: (n.lower(), n))
    # Photographs: the fourth and fifth by number of albums and by name, so that the
    # first three of each order keep their colours for the probes.
    photos = list(dict.fromkeys([most[3], most[4], az[3], az[4]]))
    # Birth years for four artists far down both orders.
    born = [(most[700], 1931), (most[900], 1990), (most[1100], 1958), (most[1300], 1972)]
    newest = [n for n, _ in sorted(born, key=lambda p: -p[1])]
    oldest = [n for n, _ in sorted(born, key=lambda p: p[1])]
    composers = sorted(m["composers"], key=lambda n: (n.lower(), n))
    per_genre = {}
    for a in m["albums"]:
        per_genre[a["genre"]] = per_genre.get(a["genre"], 0) + 1
    small = sorted(g for g, n in per_genre.items() if n <= 3)
    out = {
        "MOST": most[:3], "AZ": az[:3], "PHOTOS": photos, "NEWEST": newest, "OLDEST": oldest,
        "COMPOSERS": composers, "BORN": [f"{n}|{y}" for n, y in born], "SMALL_GENRES": small,
    }
    for key, values in out.items():
        print(f"{key}=({' '.join(shlex.quote(v) for v in values)})")


def near(a, b, tolerance):
    ca = [int(a[i:i + 2], 16) for i in (1, 3, 5)]
    cb = [int(b[i:i + 2], 16) for i in (1, 3, 5)]
    return max(abs(x - y) for x, y in zip(ca, cb)) <= tolerance


def read_pgm(data):
    # P5 with width, height and maximum on the header lines (ImageMagick writes it so).
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P5"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def columns(x0, x1, y0, y1):
    width, height, pixels = read_pgm(sys.stdin.buffer.read())
    lit = []
    for x in range(max(0, x0), min(width, x1)):
        if any(pixels[y * width + x] > 120 for y in range(max(0, y0), min(height, y1))):
            lit.append(x)
    runs = []
    for x in lit:
        if runs and x - runs[-1][1] <= 24:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    print(" ".join(str((a + b) // 2) for a, b in runs))


def main():
    what = sys.argv[1]
    if what == "expect":
        expect(sys.argv[2])
    elif what == "ground":
        print(ground(sys.argv[2]))
    elif what == "near":
        return 0 if near(sys.argv[2], sys.argv[3], int(sys.argv[4])) else 1
    elif what == "columns":
        columns(*map(int, sys.argv[2:6]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
