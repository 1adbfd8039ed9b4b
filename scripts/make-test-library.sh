#!/usr/bin/env bash
# Makes a small music library for trying the window: short FLAC tones made by ffmpeg, tagged by
# metaflac, each album with a folder cover and the same picture embedded as its front cover.
# Among the albums: one CD image (a single FLAC with a cue sheet), one set of two discs, and one
# album with a damaged FLAC. With --not-all-here the last plain album is one whose file has a
# long run of zeros in its middle and whose folder is a month old: a scan marks it not all here.
#
#   scripts/make-test-library.sh [--not-all-here] FOLDER [ALBUMS]
#
# FOLDER must not exist yet or be empty. ALBUMS (default 12, at least 3) counts every album,
# the three special ones included. The same arguments always make the same library.
set -euo pipefail

hollow=0
if [ "${1:-}" = "--not-all-here" ]; then
  hollow=1
  shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--not-all-here] FOLDER [ALBUMS]" >&2
  exit 2
fi
out=$1
albums=${2:-12}
if ! [[ "$albums" =~ ^[0-9]+$ ]] || [ "$albums" -lt 3 ]; then
  echo "ALBUMS must be a whole number of at least 3" >&2
  exit 2
fi
for tool in ffmpeg metaflac; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  echo "$out exists and is not empty" >&2
  exit 2
fi
mkdir -p "$out"
tones=$(mktemp -d /tmp/quenlet-tones.XXXXXX)
trap 'rm -rf "$tones"' EXIT

artists=("Alder Quartet" "Birch Ensemble" "Cedar Trio" "Dunmore Brass" "Elm Street Band" "Fenwick Choir")
genres=("Classical" "Jazz" "Folk" "Rock" "Ambient" "Choral")

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# tone FILE FREQUENCY SECONDS: a stereo 44.1 kHz FLAC tone. Each tone is encoded once and copied
# after that, so that a library of hundreds of albums is made in a minute or two.
tone() {
  local made="$tones/$2-$3.flac"
  if [ ! -f "$made" ]; then
    # Made under a name of its own and moved in whole: albums are made side by side.
    ff -f lavfi -i "sine=frequency=$2:duration=$3:sample_rate=44100" -ac 2 -c:a flac "$made.$BASHPID.flac"
    mv -f "$made.$BASHPID.flac" "$made"
  fi
  cp "$made" "$1"
}

# cover FILE INDEX: a 500 px picture, a different colour and pattern for every album.
cover() {
  local r=$(( (37 * $2 + 60) % 200 + 40 )) g=$(( (91 * $2 + 30) % 200 + 30 )) b=$(( (53 * $2 + 90) % 200 + 20 ))
  ff -f lavfi -i "color=c=$(printf '0x%02x%02x%02x' $r $g $b):s=500x500:d=1" \
     -vf "drawbox=x=60:y=60:w=380:h=380:color=white@0.35:t=12,drawbox=x=$((100 + 13 * $2 % 200)):y=180:w=140:h=140:color=black@0.5:t=fill" \
     -frames:v 1 "$1"
}

# tag FILE ARTIST ALBUM TITLE TRACK TOTAL YEAR GENRE [DISC TOTALDISCS]
tag() {
  local f=$1
  local args=(--remove-all-tags
    "--set-tag=ARTIST=$2" "--set-tag=ALBUMARTIST=$2" "--set-tag=ALBUM=$3" "--set-tag=TITLE=$4"
    "--set-tag=TRACKNUMBER=$5" "--set-tag=TRACKTOTAL=$6" "--set-tag=DATE=$7" "--set-tag=GENRE=$8")
  if [ $# -ge 10 ]; then
    args+=("--set-tag=DISCNUMBER=$9" "--set-tag=DISCTOTAL=${10}")
  fi
  metaflac "${args[@]}" "$f"
}

embed() {
  metaflac --import-picture-from="3|image/jpeg|||$2" "$1"
}

# album INDEX FOLDER ARTIST TITLE YEAR GENRE TRACKS [DISC TOTALDISCS]
album() {
  local i=$1 dir=$2 artist=$3 title=$4 year=$5 genre=$6 tracks=$7
  mkdir -p "$dir"
  cover "$dir/cover.jpg" "$i"
  for t in $(seq 1 "$tracks"); do
    local f
    f=$(printf '%s/%02d - Part %d.flac' "$dir" "$t" "$t")
    # Past the twelfth album the tones repeat: only the first ones are listened to.
    tone "$f" $(( 220 + 40 * ((i - 1) % 12 + 1) + 30 * t )) 3
    tag "$f" "$artist" "$title" "Part $t" "$t" "$tracks" "$year" "$genre" "${@:8}"
    embed "$f" "$dir/cover.jpg"
  done
}

plain=$(( albums - 3 - hollow ))
if [ "$plain" -lt 0 ]; then
  echo "ALBUMS must be at least 4 with --not-all-here" >&2
  exit 2
fi
jobs_left=()
for i in $(seq 1 "$plain"); do
  a=${artists[$(( (i - 1) % ${#artists[@]} ))]}
  g=${genres[$(( (i - 1) % ${#genres[@]} ))]}
  year=$(( 1960 + (i * 7) % 60 ))
  # Four albums at a time: most of the time goes in starting the tools, not in the work.
  album "$i" "$out/$a/$year - Album $i" "$a" "Album $i" "$year" "$g" $(( 3 + i % 3 )) &
  jobs_left+=($!)
  if [ "${#jobs_left[@]}" -ge 4 ]; then
    for p in "${jobs_left[@]}"; do wait "$p"; done
    jobs_left=()
  fi
done
# Each album is waited for by its own id, so one that failed fails the whole run.
for p in "${jobs_left[@]}"; do wait "$p"; done

# A set of two discs: one folder per disc, the disc number in the tags.
set_dir="$out/Cedar Trio/1999 - The Long Set"
album 101 "$set_dir/CD1" "Cedar Trio" "The Long Set" 1999 "Jazz" 3 1 2
album 101 "$set_dir/CD2" "Cedar Trio" "The Long Set" 1999 "Jazz" 4 2 2
cp "$set_dir/CD1/cover.jpg" "$set_dir/cover.jpg"

# A CD image: one FLAC holding three tracks, and a cue sheet that cuts it.
image_dir="$out/Dunmore Brass/1987 - Live at the Hall"
mkdir -p "$image_dir"
cover "$image_dir/cover.jpg" 102
parts=()
for t in 1 2 3; do
  tone "$image_dir/.part$t.flac" $(( 300 + 50 * t )) 4
  parts+=(-i "$image_dir/.part$t.flac")
done
ff "${parts[@]}" -filter_complex "[0:a][1:a][2:a]concat=n=3:v=0:a=1" -c:a flac "$image_dir/Live at the Hall.flac"
rm -f "$image_dir"/.part*.flac
metaflac --remove-all-tags "--set-tag=ARTIST=Dunmore Brass" "--set-tag=ALBUM=Live at the Hall" \
  "--set-tag=DATE=1987" "--set-tag=GENRE=Rock" "$image_dir/Live at the Hall.flac"
embed "$image_dir/Live at the Hall.flac" "$image_dir/cover.jpg"
cat > "$image_dir/Live at the Hall.cue" <<'CUE'
REM GENRE Rock
REM DATE 1987
PERFORMER "Dunmore Brass"
TITLE "Live at the Hall"
FILE "Live at the Hall.flac" WAVE
  TRACK 01 AUDIO
    TITLE "Opening"
    PERFORMER "Dunmore Brass"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Interlude"
    PERFORMER "Dunmore Brass"
    INDEX 01 00:04:00
  TRACK 03 AUDIO
    TITLE "Closing"
    PERFORMER "Dunmore Brass"
    INDEX 01 00:08:00
CUE

# An album whose second track is damaged: its audio frames are overwritten half-way through.
damaged_dir="$out/Fenwick Choir/2005 - Broken Song"
album 103 "$damaged_dir" "Fenwick Choir" "Broken Song" 2005 "Choral" 3
damaged=$(printf '%s/%02d - Part %d.flac' "$damaged_dir" 2 2)
size=$(stat -c %s "$damaged")
printf 'this is not audio %.0s' $(seq 1 200) | dd of="$damaged" bs=1 seek=$(( size / 2 )) conv=notrunc status=none

# Not all here: twelve seconds of noise (it does not compress, so the file is large), with 40 % of
# it overwritten by zeros as a copy cut short leaves it, in a folder last changed a month ago.
if [ "$hollow" = 1 ]; then
  gap_dir="$out/Birch Ensemble/1994 - Half a Record"
  mkdir -p "$gap_dir"
  cover "$gap_dir/cover.jpg" 104
  for t in 1 2; do
    f=$(printf '%s/%02d - Part %d.flac' "$gap_dir" "$t" "$t")
    ff -f lavfi -i "anoisesrc=d=12:c=white:a=0.5:seed=$t" -ac 2 -c:a flac "$f"
    tag "$f" "Birch Ensemble" "Half a Record" "Part $t" "$t" 2 1994 "Folk"
  done
  gap=$(printf '%s/%02d - Part %d.flac' "$gap_dir" 2 2)
  size=$(stat -c %s "$gap")
  dd if=/dev/zero of="$gap" bs=1 seek=$(( size * 3 / 10 )) count=$(( size * 4 / 10 )) conv=notrunc status=none
  touch -d "30 days ago" "$gap_dir"/* "$gap_dir"
fi

# Faces to turn on the record page: the first album gets a back cover and two booklet pages, the
# CD image a back cover.
first_dir=$(ls -d "$out"/*/*" - Album 1" 2>/dev/null | head -1 || true)
if [ -n "$first_dir" ]; then
  cover "$first_dir/back.jpg" 201
  cover "$first_dir/booklet-01.jpg" 202
  cover "$first_dir/booklet-02.jpg" 203
fi
cover "$image_dir/back.jpg" 204

echo "$out: $albums albums"
