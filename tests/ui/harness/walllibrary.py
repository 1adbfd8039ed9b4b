#!/usr/bin/env python3
"""A large library for looking at the Artists and Genres tabs: 2,000 albums by about 1,500 artists
in about 200 genres, made in seconds. One tone is encoded by ffmpeg and every album's file is that
tone with its own tags written here; the covers come out of one ffmpeg run. Among the albums: six
"Various Artists" compilations with covers, albums with a COMPOSER tag (eight composers), three
artists with many albums, and 30 genres of one to three albums.

    walllibrary.py FOLDER MANIFEST

FOLDER must not exist yet or be empty. MANIFEST (JSON) lists every album (folder, artist, genre,
composer, tracks, year) and the names the harness needs: the composers and the artists given a
photograph. The same arguments always make the same library.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ALBUMS = 2000

FIRST = ["Ada", "Bram", "Cora", "Dov", "Edda", "Finn", "Greta", "Hugo", "Ines", "Jonas", "Kaia", "Lars",
         "Mira", "Nils", "Olga", "Piet", "Rosa", "Sven", "Tove", "Ugo", "Vera", "Wim", "Yara", "Zeno",
         "Anouk", "Bastian", "Clio", "Dario", "Elin", "Fabian"]
SURNAMES = ["Aalto", "Berglund", "Castell", "Dahlgren", "Eriksen", "Falk", "Gerritsen", "Holm", "Ibsen",
            "Janssen", "Kivi", "Lindqvist", "Moller", "Nyberg", "Ostrom", "Petrov", "Quist", "Rasmussen",
            "Sandell", "Thorsen", "Ulfsson", "Vinter", "Wahl", "Ystad", "Zorn", "Brandt", "Carlsen", "Dijkstra",
            "Engel", "Frost", "Grieg", "Hagen", "Iversen", "Jansen", "Krog", "Lund", "Mertens", "Norden",
            "Olsen", "Persson"]
BANDS = ["Quartet", "Trio", "Ensemble", "Band", "Consort", "Players", "Collective", "Orchestra"]
ADJECTIVES = ["Northern", "Dark", "Bright", "Deep", "Free", "Cold", "Slow", "Urban", "Coastal", "Early",
              "Modern", "Rural", "Lunar", "Solar", "Electric", "Acoustic", "Minimal", "Raw", "Sacred", "Wild"]
NOUNS = ["Chant", "Beat", "Wave", "Tide", "Pulse", "Circle", "Motion", "Field", "Current", "Line"]
COMPOSERS = ["Anselm Kowalczyk", "Berthe Laurin", "Casimir Oddvang", "Dagny Ravelsen", "Emeric Tulloch",
             "Flavia Montrose", "Gideon Vashti", "Hedda Strom"]


def artist_names():
    names = [f"{f} {s}" for s in SURNAMES for f in FIRST]
    names += [f"{s} {b}" for s in SURNAMES for b in BANDS]
    random.Random(11).shuffle(names)
    return names[:1494]


def genre_names():
    names = [f"{a} {n}" for a in ADJECTIVES for n in NOUNS]
    random.Random(5).shuffle(names)
    return names


def flac_with_tags(template, tags, picture=None):
    """The template FLAC with its metadata replaced by STREAMINFO and a Vorbis comment."""
    assert template[:4] == b"fLaC"
    pos = 4
    streaminfo = None
    while True:
        head = template[pos]
        length = int.from_bytes(template[pos + 1:pos + 4], "big")
        if head & 0x7F == 0:
            streaminfo = template[pos + 4:pos + 4 + length]
        pos += 4 + length
        if head & 0x80:
            break
    vendor = b"quenlet harness"
    comment = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(tags))
    for key, value in tags:
        entry = f"{key}={value}".encode()
        comment += struct.pack("<I", len(entry)) + entry
    blocks = [(0, streaminfo), (4, comment)]
    out = bytearray(b"fLaC")
    for n, (kind, body) in enumerate(blocks):
        last = 0x80 if n == len(blocks) - 1 else 0
        out += bytes([kind | last]) + len(body).to_bytes(3, "big") + body
    return bytes(out) + template[pos:]


def ff(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} FOLDER MANIFEST", file=sys.stderr)
        return 2
    out, manifest = sys.argv[1], sys.argv[2]
    if os.path.exists(out) and os.listdir(out):
        print(f"{out} exists and is not empty", file=sys.stderr)
        return 2
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quenlet-walllib.")
    try:
        ff("-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-ac", "2", "-c:a", "flac",
           f"{work}/tone.flac")
        with open(f"{work}/tone.flac", "rb") as f:
            template = f.read()
        # One cover per album: a moving test picture whose hue turns from frame to frame.
        os.makedirs(f"{work}/covers")
        ff("-f", "lavfi", "-i", f"testsrc2=s=300x300:r=25:d={ALBUMS / 25 + 1}", "-vf", "hue=h=t*97:s=1.4",
           "-frames:v", str(ALBUMS + 10), "-q:v", "6", f"{work}/covers/%04d.jpg")

        artists = artist_names()
        genres = genre_names()
        # Genre sizes: 30 genres of one to three albums, 140 of five, the other 30 share the rest.
        pool = []
        for g in range(170, 200):
            pool += [genres[g]] * (g % 3 + 1)
        for g in range(30, 170):
            pool += [genres[g]] * 5
        big = 0
        while len(pool) < ALBUMS:
            pool.append(genres[big % 30])
            big += 1
        random.Random(3).shuffle(pool)

        # Every artist one album; the first three 41, 31 and 21; the next 205 two; six compilations.
        owners = list(range(len(artists)))
        owners += [0] * 40 + [1] * 30 + [2] * 20
        owners += list(range(3, 3 + (ALBUMS - 6 - len(owners))))
        assert len(owners) == ALBUMS - 6
        albums = []
        per_artist = {}
        for i, who in enumerate(owners):
            name = artists[who]
            per_artist[name] = per_artist.get(name, 0) + 1
            year = 1950 + (i * 7) % 70
            title = f"Album {per_artist[name]}" if per_artist[name] > 1 else "Album"
            composer = COMPOSERS[i % len(COMPOSERS)] if 1000 <= who < 1040 else ""
            albums.append({"artist": name, "albumArtist": name, "title": title, "year": year,
                           "genre": pool[i], "composer": composer, "tracks": 1,
                           "dir": f"{name}/{year} - {title}"})
        for k in range(6):
            year = 1990 + 3 * k
            title = f"Compilation {k + 1}"
            albums.append({"artist": "Various Artists", "albumArtist": "Various Artists", "title": title,
                           "year": year, "genre": genres[k % 30], "composer": "", "tracks": 3,
                           "dir": f"Various Artists/{year} - {title}",
                           "trackArtists": [artists[100 + 3 * k + t] for t in range(3)]})

        for n, a in enumerate(albums):
            folder = os.path.join(out, a["dir"])
            os.makedirs(folder, exist_ok=True)
            shutil.move(f"{work}/covers/{n + 1:04d}.jpg", os.path.join(folder, "cover.jpg"))
            for t in range(1, a["tracks"] + 1):
                track_artist = a["trackArtists"][t - 1] if "trackArtists" in a else a["artist"]
                tags = [("ARTIST", track_artist), ("ALBUMARTIST", a["albumArtist"]), ("ALBUM", a["title"]),
                        ("TITLE", f"Part {t}"), ("TRACKNUMBER", str(t)), ("TRACKTOTAL", str(a["tracks"])),
                        ("DATE", str(a["year"])), ("GENRE", a["genre"])]
                if a["composer"]:
                    tags.append(("COMPOSER", a["composer"]))
                if "trackArtists" in a:
                    tags.append(("COMPILATION", "1"))
                with open(os.path.join(folder, f"{t:02d} - Part {t}.flac"), "wb") as f:
                    f.write(flac_with_tags(template, tags))

        # Photographs for the two artists with most albums and the first two by name.
        by_name = sorted(set(a["artist"] for a in albums), key=lambda s: (s.lower(), s))
        photos = [artists[0], artists[1], by_name[0], by_name[1]]
        with open(manifest, "w") as f:
            json.dump({"albums": albums, "composers": COMPOSERS, "photos": photos,
                       "genres": sorted(set(pool))}, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{out}: {len(albums)} albums, {len(set(a['artist'] for a in albums))} artists, "
          f"{len(set(a['genre'] for a in albums))} genres")
    return 0


if __name__ == "__main__":
    sys.exit(main())
