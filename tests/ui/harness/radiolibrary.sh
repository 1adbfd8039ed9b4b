#!/usr/bin/env bash
# Writes a music folder for the radio seen on a real display: RECORDS records of three tagged
# FFmpeg-made FLAC tracks of 95 s, each track a constant level of its own, so that the test sound
# system's capture tells which track sounds (level = 400 + 40 * track number, in 16-bit steps).
#
#   tests/ui/harness/radiolibrary.sh DIR [RECORDS]
set -euo pipefail
dir=${1:?music folder}
records=${2:-24}
artists=("Amber Owls" "Silver Rivers" "Northern Quartet" "Velvet Harbour" "Hollow Machines"
         "Crimson Sisters" "Quiet Lanterns" "Paper Engines")
n=0
for r in $(seq 1 "$records"); do
  artist=${artists[$(( (r - 1) % ${#artists[@]} ))]}
  folder=$(printf '%s/%s/Record %02d' "$dir" "$artist" "$r")
  mkdir -p "$folder"
  args=(-nostdin -hide_banner -loglevel error -y)
  for t in 1 2 3; do
    level=$(( 400 + 40 * (n + t) ))
    args+=(-f lavfi -i "aevalsrc=$level/32768|$level/32768:s=44100:d=95")
  done
  for t in 1 2 3; do
    args+=(-map "$(( t - 1 )):a" -c:a flac -sample_fmt s16 -metadata "title=Song $r-$t" -metadata "artist=$artist"
           -metadata "album=Record $r" -metadata "track=$t" -metadata genre=Jazz -metadata "date=$(( 1960 + r ))"
           "$folder/$t.flac")
  done
  ffmpeg "${args[@]}"
  n=$(( n + 3 ))
done
