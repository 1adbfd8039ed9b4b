#!/bin/bash
# The versions of a family in the real program on a real display. The helper lays out a library of
# album X's box disc and other performance, and Album Y whose files only say "Track n", with an album
# database of their releases in use; the program's scan and organising pass identify them. Then the
# remaster arrives with a later start. Checked: the identities and the family of three in library.db,
# Album Y's names mark (gold with the names from the album database; a click shows the disc's own
# names and turns the overrides rows 'mb-off', dimming the mark; a second click brings them back), the
# remaster's page opened through the wall's search with its versions chip, the box disc's page, and
# the versions answer for the remaster (the helper asks it over the program's library file: three
# versions, the other performance a different cut, the box disc named by its box, the remaster the
# default row). Screenshots in --shots.
# With --look, three copies of the remaster join the library (6 dB down, squeezed, and a hot one
# over 0 dBTP) and the remaster's versions list is worked as a listener would: measuring, the red
# peak, a row's menu with Copy path (xclip), its details, a star, Not a version, the list wider than
# 640 px and the family shown separately on the wall. It takes a few minutes: run by hand.
# The --look run also has album X as an SACD image and a Blu-ray folder, and plays to the test sound
# system's "default" device, whose bytes land in a capture file (--clock: the test clock plugin). The
# remaster's songs are pink noise there, so that the capture tells where in a song it is: the SACD's
# rows and the Blu-ray's streams, a star on the Blu-ray's second stream (library.db and the stored
# stream), the ▶ of another version going on from the same moment, and a comparison of the quieter
# copy and the remaster heard at each level, after another song, stopped and resumed, and three
# versions compared in a narrow window.
# Usage: versions-harness.sh --program BUILD/app/quenlet --helper BUILD/tests/versions/versionslibrary --shots DIR
#                            [--look --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=""; helper=""; shots=""; look=0; clock=""
while [ $# -gt 0 ]; do
  case "$1" in
    --look) look=1; shift ;;
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --helper) helper=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --clock) clock=$(readlink -f "$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
[ -x "$helper" ] || { echo "no helper at $helper" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
[ $look -eq 0 ] || [ -f "$clock" ] || { echo "--look needs --clock (the test clock plugin)" >&2; exit 2; }
# Without a virtual display and its tools there is nothing to look at: the test is skipped.
tools="xvfb-run openbox xdotool import convert sqlite3 ffmpeg python3"
[ $look -eq 1 ] && tools="$tools ffprobe tesseract xclip"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped (scripts/install-deps.sh installs it)"; exit 77; }
done
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  more=(); [ $look -eq 1 ] && more=(--look --clock "$clock")
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --program "$program" --helper "$helper" --shots "$shots" "${more[@]}"
fi

work=$(mktemp -d /tmp/quenlet-versions.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
app_pid=""; tail_pid=""
trap 'cp "$work/home/stdout.txt" "$shots/program-output.txt" 2>/dev/null || true; kill $wm 2>/dev/null || true; if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi; if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

failed=0
say() { echo "[versions] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

home="$work/home"; music="$work/music"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$music"
chmod 700 "$home/runtime"
settings="$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
log="$home/data/Quenlet/logs/quenlet.log"
# Windowed at 1400 x 900; the album database's catalogue is never asked for on the network.
write_settings() { # write_settings [screen albumPath]
  {
    printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n' "$music"
    printf '[ui]\nradioAfterEnd=false\nradioAfterAsked=true\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\n'
    if [ $# -eq 2 ]; then printf 'screen=%s\nalbumPath=%s\n' "$1" "$2"; fi
  } > "$settings"
}
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$settings" 2>/dev/null | sed 's/^@@/@/'; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
sql_is() { [ "$(sql "$1")" = "$2" ]; }
# The --look run plays to the test sound system: every byte the "default" device gets lands in
# $capture, which the output truncates when it opens again; $stream gets all of it back to back.
rig="$work/rig"; capture="$rig/shared.raw"; stream="$work/stream.raw"
if [ $look -eq 1 ]; then
  mkdir -p "$rig"
  cat > "$rig/asound.conf" <<EOF
pcm_type.quenlet_clock { lib "$clock" }
pcm.default {
  type plug
  slave.pcm {
    type file
    file "$capture"
    format raw
    slave.pcm { type quenlet_clock formats "S16_LE S32_LE" rates "44100 48000 88200 96000 176400 192000 352800 384000 705600" channels "1 2 4 6 8" }
  }
  hint { show on description "Test speakers" }
}
EOF
fi
start() {
  local alsa=(); [ -f "$rig/asound.conf" ] && alsa=(ALSA_CONFIG_PATH="$rig/asound.conf")
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      "${alsa[@]}" QT_QPA_PLATFORM=xcb "$program" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
stop() {
  python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
win_up() { [ -n "$(win_id)" ]; }
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }
# Organising passes ended so far (the program writes its log to its standard error too).
passes() { grep -c "\[organise\] Done\. " "$home/stdout.txt" 2>/dev/null || true; }
key_of() { sql "SELECT dir FROM albums WHERE dir LIKE '%/$1' LIMIT 1"; }
mbid_of() { sql "SELECT coalesce(mbid,'')||' '||coalesce(mb_status,'') FROM enrich_album WHERE dir='$1'"; }
gid() { printf '00000000-0000-4000-8000-%012d' "$1"; }
# Opens a record through the wall's search box and Enter, as a listener would.
open_by_search() {
  if setting_is screen nowplaying; then
    click $(( 208 + 58 )) $(( 34 + 52 ))
    until_true 5 setting_is screen wall || true
    sleep 0.5
  fi
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$1"
  # Enter opens the first album on show, which is the earlier search's until this one's answer is
  # in: wait for the word to commit and its results to come.
  until_true 5 setting_is searchQuery "$(printf '%s' "$1" | tr 'A-Z' 'a-z')" || true
  sleep 1
  xdotool key Return
  until_true 10 setting_is screen nowplaying
}
# Pixels of a colour (within 16 of each channel) in a window rectangle: "count x y" of their middle.
colour_in() { # colour_in HEX X Y W H
  import -window root -crop "$4x$5+$(( X + $2 ))+$(( Y + $3 ))" -depth 8 txt:- 2>/dev/null | python3 -c '
import re, sys
want = [int(sys.argv[1][i:i + 2], 16) for i in (1, 3, 5)]
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and all(abs(int(m.group(3 + i)) - want[i]) <= 16 for i in range(3)):
        xs.append(int(m.group(1))); ys.append(int(m.group(2)))
print(len(xs), (min(xs) + max(xs)) // 2 if xs else 0, (min(ys) + max(ys)) // 2 if ys else 0)' "$1"
}

# The record page's head: the right column starts at 46 % of the page right of the rail (208 px) and
# holds the shelves line, the title, the artist row and the edition line in its top 330 px.
head_region() {
  local page_w=$(( W - 208 ))
  row_x=$(( 208 + page_w * 46 / 100 )); row_y=90; row_w=$(( W - row_x - 10 )); row_h=240
}
# The versions chip's gradient ends in shine02 at its bottom edge (drawn at 0.85 over the page): the
# longest run of that colour in the head is the chip's bottom edge. A tap on it opens the versions fold.
chip_edge() { # "run x y": the run's length and middle, in window coordinates
  import -window root -crop "$3x$4+$(( X + $1 ))+$(( Y + $2 ))" -depth 8 txt:- 2>/dev/null | python3 -c '
import re, sys
want = (0xae, 0x83, 0x32)
rows = {}
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and all(abs(int(m.group(3 + i)) - want[i]) <= 16 for i in range(3)):
        rows.setdefault(int(m.group(2)), []).append(int(m.group(1)))
best = (0, 0, 0)
for y, xs in rows.items():
    xs.sort(); start = prev = xs[0]
    for x in xs[1:] + [None]:
        if x is not None and x == prev + 1:
            prev = x; continue
        if prev - start + 1 > best[0]:
            best = (prev - start + 1, (start + prev) // 2, y)
        if x is not None:
            start = prev = x
print(best[0], best[1] + int(sys.argv[1]), best[2] + int(sys.argv[2]))' "$1" "$2"
}
click_chip_and_shoot() {
  head_region
  local run cx cy
  read -r run cx cy <<< "$(chip_edge "$row_x" "$row_y" "$row_w" "$row_h")"
  check "the versions chip is drawn" test "$run" -ge 40
  [ "$run" -ge 40 ] || return 0
  say "  the chip's edge: $run px at $cx,$cy"
  click "$cx" $(( cy - 6 ))
  sleep 1
  shot 42-remaster-versions-fold
}

# Three copies of the remaster, tagged as it is so that the album database names them X: one 6 dB
# down, a squeezed one, and a hot one whose true peak is +0.4 dBTP (a quarter-rate tone at 45 degrees
# of phase, whose samples stand at -2.6 dBFS and whose peaks between them at +0.4). Same lengths.
add_copies() {
  local src="$work/source"
  "$helper" remaster "$src" >/dev/null
  # Pink noise instead of the tones, with the tags and lengths kept: the capture can then tell where
  # in a song it is.
  local seed=0 f len
  for f in "$src/Album X remaster/"*.flac; do
    seed=$(( seed + 1 ))
    len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
    ffmpeg -nostdin -v error -y -i "$f" -f lavfi \
      -i "anoisesrc=d=$len:c=pink:r=96000:a=0.3:s=$seed,aformat=channel_layouts=stereo" \
      -map 1:a -map_metadata 0 -sample_fmt s32 "$f.noise.flac"
    mv "$f.noise.flac" "$f"
  done
  mkdir -p "$music/Album X quieter" "$music/Album X squeezed" "$music/Album X hot"
  local f base len
  for f in "$src/Album X remaster/"*.flac; do
    base=$(basename "$f")
    len=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
    ffmpeg -nostdin -v error -y -i "$f" -af volume=-6dB -sample_fmt s32 "$music/Album X quieter/$base"
    ffmpeg -nostdin -v error -y -i "$f" -af "acompressor=threshold=-30dB:ratio=8:makeup=14dB,alimiter=limit=0.9" \
      -ar 44100 -sample_fmt s16 "$music/Album X squeezed/$base"
    ffmpeg -nostdin -v error -y -i "$f" -f lavfi \
      -i "aevalsrc=1.0471*sin(2*PI*11025*t+PI/4)|1.0471*sin(2*PI*11025*t+PI/4):s=44100:d=$len" \
      -map 1:a -map_metadata 0 -sample_fmt s16 "$music/Album X hot/$base"
  done
  mv "$src/Album X remaster" "$work/noise-remaster"
  rm -rf "$src"
  "$helper" discs "$music" >/dev/null
  find "$music" -exec touch -d "1 day ago" {} +
}

# Words on the screen: "x y" (window coordinates) of the middle of the first place where the words
# stand in a row, read by tesseract from the window at twice its size. Without a rectangle it reads
# the page's right column, where the list stands.
find_text() { # find_text "WORDS" [X Y W H]
  head_region
  local cx=${2:-$(( row_x - 20 ))} cy=${3:-60} cw=${4:-$(( W - row_x + 10 ))} ch=${5:-$(( H - 180 ))}
  import -window root -crop "${cw}x${ch}+$(( X + cx ))+$(( Y + cy ))" -resize 200% -negate "$work/ocr.png" 2>/dev/null
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" - --psm 11 tsv 2>/dev/null | python3 -c '
import os, sys
want = sys.argv[1].split()
words = []
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if len(f) == 12 and f[0] == "5" and f[11].strip():
        words.append((f[11].strip(), int(f[6]), int(f[7]), int(f[8]), int(f[9])))
import difflib
def same(a, b):
    strip = lambda t: t.strip("›>.,:·()").lower()
    a, b = strip(a), strip(b)
    return a == b or (len(b) > 4 and difflib.SequenceMatcher(None, a, b).ratio() >= 0.8)
for i in range(len(words) - len(want) + 1):
    run = words[i:i + len(want)]
    if all(same(w[0], t) for w, t in zip(run, want)) and max(w[2] for w in run) - min(w[2] for w in run) < 20:
        x0 = run[0][1]; x1 = run[-1][1] + run[-1][3]
        y0 = min(w[2] for w in run); y1 = max(w[2] + w[4] for w in run)
        mid = x0 // 2 if os.environ.get("FIND_LEFT") else (x0 + x1) // 4
        print(mid + int(sys.argv[2]), (y0 + y1) // 4 + int(sys.argv[3]))
        break' "$1" "$cx" "$cy"
}
away() { xdotool mousemove $(( X + 240 )) $(( Y + H - 30 )); }
wheel() { xdotool mousemove $(( X + W - 300 )) $(( Y + 400 )) click --repeat "$2" --delay 40 "$1"; sleep 0.6; }
# "x y" of the words, scrolling the page from its top down until they show.
locate_text() {
  local at="" tries
  wheel 4 15
  # One notch at a time: a burst of notches flicks the page past whole rows.
  for tries in $(seq 1 30); do
    away; sleep 0.3
    at=$(find_text "$1")
    [ -n "$at" ] && break
    wheel 5 1
  done
  [ -n "$at" ] || { say "  \"$1\" is not on the screen"; return 1; } >&2
  echo "$at"
}
click_text() { # click_text "WORDS" [button] [dx]
  local at tx ty
  at=$(locate_text "$1") || return 1
  read -r tx ty <<< "$at"
  click $(( tx + ${3:-0} )) "$ty" "${2:-1}"
}
star_below() { # star_below Y: the middle line of the first glyph in the star column under Y
  import -window root -crop "30x150+$(( X + W - 90 ))+$(( Y + $1 ))" -depth 8 txt:- 2>/dev/null | python3 -c '
import re, sys
ys = set()
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m and int(m.group(3)) + int(m.group(4)) + int(m.group(5)) > 250:
        ys.add(int(m.group(2)))
run = []
for y in sorted(ys):
    if run and y - run[-1] > 2:
        break
    run.append(y)
if run:
    print((run[0] + run[-1]) // 2 + int(sys.argv[1]))' "$1"
}
# ---- the capture ------------------------------------------------------------------------------
cap() { python3 "$here/versionscapture.py" "$@"; }
# "RATE:CHANNELS:BITS" of the output as the program's log names its last opening.
out_format() {
  grep -o '\[audio\] open .*' "$home/stdout.txt" | tail -1 | python3 -c '
import re, sys
t = sys.stdin.read()
r = re.search(r"(\d+) Hz (\d+) ch", t); b = re.search(r"device (\d+)-bit", t)
print("%s:%s:%s" % (r.group(1), r.group(2), b.group(1)) if r and b else "")'
}
stream_size() { stat -c %s "$stream" 2>/dev/null || echo 0; }
stream_grows() { local a; a=$(stream_size); sleep 0.5; [ "$(stream_size)" -gt "$a" ]; }
level_now() { cap level "$stream" "$(out_format)" "${1:-1}"; }
start_tail() {
  [ -z "$tail_pid" ] || return 0
  : > "$stream"
  python3 "$here/versionscapture.py" tail "$capture" "$stream" &
  tail_pid=$!
}
# True when $1 and $2 (dB) differ by $3 within $4.
diff_near() { python3 -c 'import sys; a, b, d, t = map(float, sys.argv[1:]); sys.exit(0 if abs((a - b) - d) <= t else 1)' "$@"; }
# The ▶ of the row whose relation word starts at x $1, y $2: the gold glyph in the column 25 to 60 px
# left of the word, up to 45 px above it (the ▶ stands at the row's middle). "x y".
play_left_of() {
  local n cx cy
  read -r n cx cy <<< "$(colour_in "#e6c478" $(( $1 - 60 )) $(( $2 - 45 )) 35 55)"
  [ "$n" -gt 0 ] || return 1
  echo "$(( $1 - 60 + cx )) $(( $2 - 45 + cy ))"
}

# The SACD's two areas and the Blu-ray's two streams in the list; a star on the Blu-ray's second
# stream stores the stream first, then the star.
discs_look() {
  say "the SACD's areas and the Blu-ray's streams"
  local at
  at=$(locate_text "SACD" || true)
  away; sleep 0.5
  shot 62-versions-sacd-rows
  at=$(find_text "n/a" || true)
  check "the 5.1 area's figures read n/a" test -n "$at"
  at=$(locate_text "Blu-ray" || true)
  # Two notches more, so that the second stream's row shows under the Blu-ray's head; its relation
  # reads "same disc", the first on the screen (the SACD's group comes after).
  wheel 5 2; away; sleep 0.5
  shot 63-versions-bluray-rows
  local sy st
  sy=$(find_text "same disc" | cut -d' ' -f2 || true)
  [ -n "$sy" ] && st=$(star_below $(( sy - 30 )))
  say "  the second stream's star at ${st:-?}"
  [ -n "${st:-}" ] && click $(( W - 75 )) "$st"
  check "library.db holds the star on the Blu-ray" \
    until_true 5 sql_is "SELECT star_of IS NOT NULL FROM listener_version WHERE dir='$bd_key'" 1
  say "  star_of: $(sql "SELECT coalesce(star_of,'-') FROM listener_version WHERE dir='$bd_key'")"
  stream_kept() { awk '/^\[/ { inside = ($0 == "[bluray]") } inside && /^choice/' "$settings" | grep -q .; }
  check "the settings hold the Blu-ray's stream" stream_kept
  say "  $(awk '/^\[/ { inside = ($0 == "[bluray]") } inside && /^choice/' "$settings" | head -2 | tr '\n' ' ')"
  away; sleep 1
  shot 64-versions-bluray-star
  # Taking the star off keeps the stream; the rest of the run stars the quieter copy. The starred
  # record's group now leads the list: its stereo stream is the first "same disc" from the top.
  sy=$(locate_text "same disc" | cut -d' ' -f2 || true)
  st=""; [ -n "$sy" ] && st=$(star_below $(( sy - 30 )))
  [ -n "${st:-}" ] && click $(( W - 75 )) "$st"
  check "the star comes off the Blu-ray" \
    until_true 5 sql_is "SELECT count(*) FROM listener_version WHERE dir='$bd_key' AND star_of IS NOT NULL" 0
  check "and the settings still hold its stream" stream_kept
  away; sleep 1
}

# Track 4 of the quieter copy plays; ▶ on the remaster's row opens the remaster's page and the
# capture goes on from the same moment of the song.
continue_look() {
  say "▶ on another version goes on from the same moment"
  start_tail
  open_by_search "quieter" || true
  check "the quieter copy's page is open" until_true 10 setting_is albumPath "$quiet_key"
  sleep 1.5
  local at
  at=$(find_text "Last Harbour" 208 60 $(( W - 220 )) $(( H - 180 )) || true)
  [ -n "$at" ] && click $at
  check "track 4 of the quieter copy plays to the capture" until_true 10 stream_grows
  say "  the output: $(out_format)"
  click_chip_and_shoot
  sleep 6
  local ty tx play
  at=$(FIND_LEFT=1 locate_text "Reference" || true)
  shot 65-versions-before-continue
  if [ -n "$at" ]; then
    read -r tx ty <<< "$at"
    play=$(play_left_of "$tx" "$ty" || true)
  fi
  say "  the remaster's ▶ at ${play:-?}"
  local from; from=$(stream_size)
  # A few seconds of the quieter copy before the click, for the place it had reached.
  from=$(( from > 96000 * 8 * 3 ? from - 96000 * 8 * 3 : 0 ))
  [ -n "${play:-}" ] && click $play
  check "the remaster's page opens" until_true 10 setting_is albumPath "$rm_key"
  sleep 4
  away
  shot 66-versions-continued
  local joined; joined=$(cap join "$stream" "$(out_format)" "$from" "$music/Album X remaster/04 Last Harbour.flac" || true)
  say "  capture: $joined"
  # The output running dry (silence inside the quieter copy's music, or the program's word for it)
  # would put the playing clock ahead of what was heard: say so beside the figure.
  say "  dry spells the program noted: $(grep -c 'the sound stopped for' "$home/stdout.txt" || true); load: $(cut -d' ' -f1-3 /proc/loadavg)"
  # Both places must be found in the song (ncc >= 0.8) for the figure to count.
  jump_small() { [ -n "$joined" ] && python3 -c 'import sys; w = sys.argv[1].split(); sys.exit(0 if w[6] == "jump" and abs(float(w[7])) <= 0.2 and min(float(w[9]), float(w[10])) >= 0.8 else 1)' "$joined"; }
  check "the remaster goes on within 0.2 s of where the quieter copy was" jump_small
  # Back to the remaster's list as the rest of the run has it: its page opened with the fold closed.
  click_chip_and_shoot
  wheel 4 15
}

# The comparison of the quieter copy (A) and the remaster (B), heard: as recorded the remaster is
# about 6 dB louder; with the quiet one untouched the two are within 0.5 dB; the keys 1, 2, Right and
# a click on a tile switch the same way; another song keeps the choice and the version. A reading is
# a stretch of the capture from 0.6 s after the switch on, taken once the output has played that far
# (so while the comparison still plays); it is placed in the song by cross-correlation and its level
# compared with the same music in the remaster's file, so pink noise's own ups and downs do not count.
# The default choice is the quiet one untouched: it is read first, while most of the song is left.
opens() { grep -c '\[audio\] open ' "$home/stdout.txt" 2>/dev/null || true; }
bytes_per_s() { python3 -c 'import sys; r, c, b = map(int, sys.argv[1].split(":")); print(r * c * b // 8)' "$1"; }
declare -A heard=()
# heard_after NAME ACTION...: does ACTION (a key, "click X Y", or "-" for nothing) and keeps the
# capture's 1.0 s from 0.6 s after it as reading NAME.
cmp_form=""; cmp_per=0
# The output's format and bytes a second, once per opening: the readings follow each other closely.
cmp_output() { cmp_form=$(out_format); cmp_per=$(bytes_per_s "$cmp_form"); }
heard_after() {
  local name=$1; shift
  local per=$cmp_per mark want; mark=$(stream_size)
  case "$1" in
    -) ;;
    click) click "$2" "$3" ;;
    *) xdotool key "$1" ;;
  esac
  want=$(( mark + per * 16 / 10 ))
  grown_enough() { [ "$(stream_size)" -ge "$want" ]; }
  if until_true 8 grown_enough; then
    heard[$name]="$(( mark + per * 6 / 10 )) $want $cmp_form"
  else
    heard[$name]=""; say "  reading $name: the capture stopped growing (the comparison no longer plays)"
  fi
}
# "gain ncc at track halves..." of reading NAME against the remaster's songs.
gain_of() {
  local w=${heard[$1]:-}
  [ -n "$w" ] || return 1
  local start end form; read -r start end form <<< "$w"
  cap gain "$stream" "$form" "$start" "$end" "$music/Album X remaster/"*.flac
}
declare -A gains=()
# A reading counts when it is the compared song and steady over its two halves. At the correlation's
# 4 ms steps a true match scores 0.8 to 1; the best place of a stretch of other music, below 0.5.
good() { python3 -c 'import sys; w = sys.argv[1].split(); sys.exit(0 if len(w) > 9 and float(w[3]) >= 0.7 and abs(float(w[9]) - float(w[10])) <= 0.5 else 1)' "${gains[$1]:-}"; }
g() { echo "${gains[$1]:-}" | cut -d' ' -f2; }
song_of() { echo "${gains[$1]:-}" | cut -d' ' -f8; }
# True when readings $2 and $1 differ by $3 dB within $4, both good.
apart() { good "$1" && good "$2" && diff_near "$(g "$2")" "$(g "$1")" "$3" "$4"; }
compare_heard() {
  say "the comparison heard"
  cmp_output
  say "  the output: $cmp_form; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  # Tile B's place, for a click on it: its second line ends with the remaster's folder name.
  local tile; tile=$(find_text "remaster" || true)
  heard_after q1 1
  heard_after q2 2
  away
  shot 68-comparison-quiet-untouched
  local at
  at=$(find_text "Other ways" || true)
  if [ -n "$at" ]; then click $at; else click_text "Other ways" || true; fi
  sleep 0.5
  at=$(find_text "No level matching" || true)
  if [ -n "$at" ]; then click $at; else click_text "No level matching" || true; fi
  away
  heard_after n1 1
  if [ -n "$tile" ]; then heard_after n2 click $tile; else heard_after n2 2; fi
  heard_after n3 Right
  away
  shot 67-comparison-no-matching
  say "another song: Morning Light, the first entry of the song menu"
  at=$(find_text "another song" || true)
  if [ -n "$at" ]; then click $at; else click_text "another song" || true; fi
  sleep 0.8
  shot 69-comparison-song-menu
  local before; before=$(opens)
  xdotool key Down Return
  sleep 0.5; away
  shot 70-comparison-another-song-preparing
  reopened() { [ "$(opens)" -gt "$before" ]; }
  check "the comparison prepares again and plays" until_true 30 reopened
  cmp_output
  heard_after s1 -
  heard_after s2 2
  shot 71-comparison-another-song-ready
}
# The readings, worked out once the comparison has stopped.
compare_checks() {
  local name
  for name in q1 q2 n1 n2 n3 s1 s2; do
    gains[$name]=$(gain_of "$name" || true)
    say "  reading $name: ${gains[$name]:-none}"
  done
  say "  (gain against the remaster's file; ncc of the stretch with the song; at: seconds into it)"
  check "with the quiet one untouched the two are within 0.5 dB (keys 1 and 2)" apart q1 q2 0 0.5
  check "with no level matching the remaster is about 6 dB louder (key 1, a click on B)" apart n1 n2 6 1
  check "Right from B gives A" apart n2 n3 -6 1
  first_song() { good s1 && [ "$(song_of s1)" = 1 ] && [ "$(song_of s2)" = 1 ]; }
  check "after another song the readings are of Morning Light" first_song
  check "another song keeps the version: A as before" apart n3 s1 0 0.5
  check "and the level choice: B about 6 dB louder than A" apart s1 s2 6 1
}

# "Stop comparing": the list unfolds with both ticks; the play button goes on with the compared song
# from where it stopped.
resume_heard() {
  say "the play button after the comparison"
  # The comparison played through an opening of the output of its own (its common rate); the play
  # button's music comes in the next one.
  local before_seg before_fmt after_seg
  before_seg=$(ls -1v "$stream".* 2>/dev/null | tail -1); before_fmt=$(out_format)
  away; sleep 0.3
  shot 76-comparison-stopped-list
  # The transport bar's play button, in the middle of the page's width at the window's foot.
  click $(( 208 + (W - 208) / 2 )) $(( H - 46 ))
  sleep 4
  after_seg=$(ls -1v "$stream".* 2>/dev/null | tail -1)
  local song="$music/Album X remaster/01 Morning Light.flac" a b
  a=$(cap edge "$before_seg" "$before_fmt" last "$song" || true)
  b=$(cap edge "$after_seg" "$(out_format)" first "$song" || true)
  say "  the comparison ended at: $a ($before_seg, $before_fmt); play went on at: $b ($after_seg, $(out_format))"
  resumed() {
    [ "$before_seg" != "$after_seg" ] && [ -n "$a" ] && [ -n "$b" ] &&
      python3 -c 'import sys; a = float(sys.argv[1].split()[1]); b = float(sys.argv[2].split()[1]); sys.exit(0 if abs(b - a) <= 0.5 else 1)' "$a" "$b"
  }
  check "play goes on with the compared song from where the comparison stopped" resumed
  click $(( 208 + (W - 208) / 2 )) $(( H - 46 ))
}

# Three versions compared in a window narrower than the tiles' three columns: the tiles stack.
three_narrow() {
  say "three versions in a narrow window"
  xdotool windowsize "$(win_id)" 900 900; sleep 1.5; geometry
  # The two ticks of the comparison stay; the hot copy is the third.
  local ty
  ty=$(locate_text "Album X hot" | cut -d' ' -f2 || true)
  [ -n "$ty" ] && ty=$(star_below $(( ty - 30 )))
  [ -n "$ty" ] && click $(( W - 106 )) "$ty"
  away; sleep 0.5
  shot 74-narrow-three-ticked
  # The compared song has ended by now: the previous button plays a song from its start, so that the
  # three have music to line up and play.
  local link; link=$(locate_text "Compare 3" || true)
  click $(( 208 + (W - 208) / 2 - 72 )) $(( H - 46 ))
  until_true 10 stream_grows || true
  if [ -n "$link" ]; then click $link; else click_text "Compare 3" || true; fi
  sleep 5; away
  shot 75-narrow-three-tiles
  local at; at=$(find_text "Stop comparing" || true)
  if [ -n "$at" ]; then click $at; else click_text "Stop comparing" || click_text "Close" || true; fi
  sleep 1
  xdotool windowsize "$(win_id)" 1400 900; sleep 1; geometry
}

measured() { [ "$(sql "SELECT count(DISTINCT dir) FROM loudness WHERE lufs IS NOT NULL AND track<0")" -ge "$1" ]; }
# The versions list of the remaster, opened by the fold's head: measuring, then measured; the figures
# stored; a row's menu and its Copy path; a row's details; a star; Not a version; the wall line; and
# the list wider than its 640 px switch.
versions_list_look() {
  say "the versions list of the remaster"
  wheel 5 4
  shot 50-versions-list-measuring
  check "opening the list measures its eight versions, whole albums too" until_true 120 measured 8
  sleep 2
  say "  stored album figures (dir lufs dr peak):"
  sql "SELECT dir||'  '||coalesce(printf('%.1f',lufs),'-')||'  '||coalesce(dr,'-')||'  '||coalesce(printf('%.1f',peak),'-') FROM loudness WHERE track<0 ORDER BY dir" | sed 's/^/[versions]     /'
  check "the hot copy's stored peak is above 0 dBTP" \
    sql_is "SELECT peak>0 FROM loudness WHERE track<0 AND dir='$hot_key'" 1
  # The list from its top, a screenful at a time, until the red peak shows.
  head_region
  local red=0 page
  wheel 4 15
  for page in 1 2 3 4 5 6; do
    away; sleep 0.3
    red=$(colour_in "#c98a72" "$row_x" 60 $(( W - row_x - 10 )) $(( H - 180 )) | cut -d' ' -f1)
    shot "51-versions-list-measured-$page"
    [ "$red" -gt 0 ] && break
    wheel 5 3
  done
  check "the hot copy's peak stands in red" test "$red" -gt 0
  say "the hot copy's menu: Copy path"
  printf '' | xclip -selection clipboard
  click_text "Album X hot" 3 || true
  sleep 0.8
  shot 52-versions-row-menu
  local at; at=$(find_text "Copy path")
  if [ -n "$at" ]; then read -r mx my <<< "$at"; click "$mx" "$my"; fi
  clip() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$music/Album X hot" ]; }
  check "Copy path puts the folder's real path on the clipboard" until_true 5 clip
  say "  clipboard: $(xclip -o -selection clipboard 2>/dev/null)"
  xdotool key Escape
  say "the live record's details"
  click_text "Album X live" 1 120 || true
  sleep 0.8
  shot 53-versions-row-details
  # Before any star: the remaster is the reference row of the list.
  continue_look
  discs_look
  say "a star on the quieter copy"
  # The quieter copy has no folder line (nothing else in the list looks like it): its verdict names it.
  local sy; sy=$(locate_text "quieter" | cut -d' ' -f2 || true)
  if [ -n "$sy" ]; then
    # The star is the first lit glyph at the list's right end from a little above the verdict down.
    local st; st=$(star_below $(( sy - 20 )))
    [ -n "$st" ] && click $(( W - 75 )) "$st"
  fi
  check "library.db holds the star" until_true 5 sql_is "SELECT star_of IS NOT NULL FROM listener_version WHERE dir='$quiet_key'" 1
  away; sleep 1
  shot 54-versions-star
  say "Not a version: the squeezed copy"
  click_text "squeezed" 1 120 || true
  sleep 0.8
  click_text "Not a version, different songs" || true
  check "library.db holds the squeezed copy apart" until_true 5 sql_is "SELECT apart FROM listener_version WHERE dir='$squeezed_key'" 1
  sleep 2; away
  shot 55-versions-not-a-version
  local gone; gone=$(locate_text "squeezed" || true)
  check "the squeezed copy left the list" test -z "$gone"
  say "comparing the quieter copy (the reference since its star) and the remaster"
  local ty
  for word in Reference louder; do
    ty=$(locate_text "$word" | cut -d' ' -f2 || true)
    [ -n "$ty" ] || continue
    ty=$(star_below $(( ty - 20 )))
    # The tick stands just left of the star.
    [ -n "$ty" ] && click $(( W - 106 )) "$ty"
    sleep 0.5
  done
  away; sleep 0.5
  shot 58-versions-two-ticked
  # The remaster's last song ended a while ago: the transport bar's previous button plays a song
  # again from its start, so that the comparison has most of a song to play.
  local link; link=$(locate_text "Compare 2" || true)
  click $(( 208 + (W - 208) / 2 - 72 )) $(( H - 46 ))
  until_true 10 stream_grows || true
  # The comparison plays through an opening of the output of its own.
  local plays; plays=$(opens)
  [ -n "$link" ] && click $link
  sleep 0.5; away
  shot 59-comparison-preparing
  compare_plays() { [ "$(opens)" -gt "$plays" ] && stream_grows; }
  check "the comparison gets ready and plays" until_true 30 compare_plays
  shot 60-comparison-after
  compare_heard
  at=$(find_text "Stop comparing" || true)
  if [ -n "$at" ]; then click $at; else click_text "Stop comparing" || click_text "Cancel" || true; fi
  sleep 1; away
  shot 61-comparison-stopped
  resume_heard
  compare_checks
  three_narrow
  say "the list wider than 640 px"
  xdotool windowsize "$(win_id)" 1600 1000; sleep 1.5; geometry
  wheel 5 4; away
  shot 56-versions-list-wide
  say "Show these separately on the wall"
  click_text "Show these separately on the wall" || true
  check "library.db holds the family shown separately" until_true 5 sql_is "SELECT count(*)>0 FROM listener_version WHERE separate=1" 1
  say "  separate: $(sql "SELECT group_concat(substr(dir,3),', ') FROM listener_version WHERE separate=1")"
  xdotool windowsize "$(win_id)" 1400 900; sleep 1; geometry
}

# Album Y's people: credits in the album database before the first pass, so its people step links
# them; Mira Holt plays on every record of the library, so her "also here" count shows.
add_credits() {
  local records; records=$(ls "$home/data/quenlet/records/"records-*.db | head -1)
  sqlite3 "$records" "
    INSERT INTO artist(id,gid,name,sort_name,type) VALUES
      (990001, X'00000000000040008000000000990001', 'Mira Holt', 'Holt, Mira', 1),
      (990002, X'00000000000040008000000000990002', 'Jonas Berg', 'Berg, Jonas', 1),
      (990003, X'00000000000040008000000000990003', 'Ilse Varga', 'Varga, Ilse', 1);
    INSERT INTO artist_name(artist,name) VALUES (990001,'Mira Holt'),(990002,'Jonas Berg'),(990003,'Ilse Varga');
    INSERT INTO credit(release,artist,role) SELECT id, 990001, 1 FROM release WHERE hex(gid) IN
      ('00000000000040008000000000900002','00000000000040008000000000900003','00000000000040008000000000900005');
    INSERT INTO credit(release,artist,role) SELECT id, 990002, 3 FROM release WHERE hex(gid)='00000000000040008000000000900005';
    INSERT INTO credit(release,artist,role) SELECT id, 990003, 4 FROM release WHERE hex(gid)='00000000000040008000000000900005';"
}
# Album Y's page with its credits: the three people, Mira Holt's "2 more".
credits_page() {
  say "Album Y's credits"
  check "the pass linked Album Y's three people" sql_is "SELECT count(*) FROM album_person WHERE dir='$y_key'" 3
  write_settings
  start
  check "the window is back for the credits" until_true 30 win_up
  sleep 2
  geometry
  open_by_search "Album Y" || true
  check "Album Y's page is open" until_true 10 setting_is albumPath "$y_key"
  sleep 2
  shot 48-album-y-credits
  stop
}

say "the album database and a library of three records"
"$helper" make "$home/data/quenlet" "$music" >/dev/null
[ $look -eq 1 ] && add_copies
add_credits
write_settings
start
check "the window is mapped" until_true 30 win_up
organised() { [ "$(passes)" -ge "$1" ]; }
check "the first organising pass ended" until_true 60 organised 1
box_key=$(key_of "The Box CD2"); live_key=$(key_of "Album X live"); y_key=$(key_of "Album Y")
hot_key=$(key_of "Album X hot"); quiet_key=$(key_of "Album X quieter"); squeezed_key=$(key_of "Album X squeezed")
check "the box disc is identified by its barcode" test "$(mbid_of "$box_key")" = "$(gid 900002) MB_OK"
check "the other performance is identified" test "$(mbid_of "$live_key")" = "$(gid 900003) MB_OK"
check "Album Y is identified" test "$(mbid_of "$y_key")" = "$(gid 900005) MB_OK"
say "Album Y's overrides: $(sql "SELECT group_concat(track_index||':'||title||':'||source||':'||coalesce(was,''),' | ') FROM overrides WHERE dir='$y_key'")"
check "the names step named Album Y's four tracks, keeping what the disc said" \
  sql_is "SELECT count(*) FROM overrides WHERE dir='$y_key' AND track_index>=0 AND source='mb' AND was='Track '||(track_index+1)" 4
stop

say "the remaster arrives"
if [ $look -eq 1 ]; then
  cp -a "$work/noise-remaster" "$music/Album X remaster"
  find "$music/Album X remaster" -exec touch -d "1 day ago" {} +
else
  "$helper" remaster "$music"
fi
start
check "the window is back" until_true 30 win_up
check "the second organising pass ended" until_true 60 organised 2
rm_key=$(key_of "Album X remaster")
check "the remaster is identified" test "$(mbid_of "$rm_key")" = "$(gid 900001) MB_OK"
family_n=3; [ $look -eq 1 ] && family_n=10
say "  faces: $(sql "SELECT group_concat(substr(dir,3)||' '||family_n,', ') FROM albums WHERE face=1 AND family='rg:90000'")"
check "the remaster is the face of a family of $family_n" \
  until_true 20 sql_is "SELECT dir||' '||family_n FROM albums WHERE face=1 AND family='rg:90000'" "$rm_key $family_n"
[ $look -eq 0 ] || check "the three copies are identified as X and belong to its family" \
  sql_is "SELECT count(*) FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.family='rg:90000' AND e.mbid='$(gid 900001)' AND a.dir IN ('$hot_key','$quiet_key','$squeezed_key')" 3
if [ $look -eq 1 ]; then
  sacd_key=$(sql "SELECT dir FROM albums WHERE dir LIKE '%/Album X SACD%' LIMIT 1")
  bd_key=$(sql "SELECT dir FROM albums WHERE dir LIKE '%/Album X Blu-ray%' LIMIT 1")
  say "  the SACD: $sacd_key $(mbid_of "$sacd_key"); the Blu-ray: $bd_key $(mbid_of "$bd_key")"
  check "the SACD image and the Blu-ray folder are identified as X and belong to its family" \
    sql_is "SELECT count(*) FROM albums a JOIN enrich_album e ON e.dir=a.dir WHERE a.family='rg:90000' AND e.mbid='$(gid 900001)' AND a.dir IN ('$sacd_key','$bd_key')" 2
fi
sleep 1
geometry
say "  window at $X,$Y ${W}x$H"
shot 40-wall-after-the-pass
say "Album Y's names mark"
open_by_search "Album Y" || true
check "Album Y is open" until_true 10 setting_is albumPath "$y_key"
sleep 1.5
shot 45-names-from-the-album-database
check "Album Y shows the names from the album database" \
  sql_is "SELECT tracklist LIKE '%Harbour Lights%' FROM albums WHERE dir='$y_key'" 1
head_region
# The mark is the artist row's last circle (the row stands 145 to 180 px down): its note is the only
# gold in the row.
read -r n mx my <<< "$(colour_in "#e6c478" "$row_x" 145 "$row_w" 35)"
check "the names mark is gold" test "$n" -gt 0
mark_x=$(( row_x + mx )); mark_y=$(( 145 + my ))
say "  the mark at $mark_x,$mark_y ($n gold pixels)"
click "$mark_x" "$mark_y"
rows_are() { sql_is "SELECT count(*) FROM overrides WHERE dir='$y_key' AND track_index>=0 AND source='$1'" 4; }
check "a click shows the disc's own names: the rows turn 'mb-off'" until_true 10 rows_are mb-off
check "and the record's tracks read \"Track n\" again" \
  until_true 10 sql_is "SELECT tracklist LIKE '%\"Track 1\"%' AND tracklist NOT LIKE '%Harbour Lights%' FROM albums WHERE dir='$y_key'" 1
say "  overrides: $(sql "SELECT group_concat(title||','||source||','||was,' | ') FROM overrides WHERE dir='$y_key' AND track_index>=0")"
xdotool mousemove $(( X + 300 )) $(( Y + 600 ))
gold_gone() { [ "$(colour_in "#e6c478" $(( mark_x - 10 )) $(( mark_y - 10 )) 20 20 | cut -d' ' -f1)" = 0 ]; }
dimmed() { [ "$(colour_in "#7d6f54" $(( mark_x - 10 )) $(( mark_y - 10 )) 20 20 | cut -d' ' -f1)" -gt 0 ]; }
check "the mark is dimmed" until_true 5 gold_gone
check "and still there" dimmed
shot 46-names-as-the-disc-gives-them
click "$mark_x" "$mark_y"
check "a second click brings the album database's names back" until_true 10 rows_are mb
xdotool mousemove $(( X + 300 )) $(( Y + 600 ))
gold_back() { ! gold_gone; }
check "the mark is gold again" until_true 5 gold_back
shot 47-names-back

say "the remaster's page: the search finds it by its folder's name"
open_by_search "remaster" || true
check "the remaster's page is open" until_true 10 setting_is albumPath "$rm_key"
sleep 2
shot 41-remaster-page
click_chip_and_shoot
if [ $look -eq 1 ]; then
  versions_list_look
  say "the wall: the family's records as separate tiles"
  click 92 133
  until_true 5 setting_is screen wall || true
  click $(( W - 200 )) 68
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "Album X"
  sleep 2; away
  shot 57-wall-shown-separately
  # The star, Not a version and the separate tiles changed the family: the checks below are the
  # plain run's.
  stop
  [ $failed -eq 0 ]
  exit
fi
say "the box disc's page"
open_by_search "Box CD2" || true
check "the box disc's page is open" until_true 10 setting_is albumPath "$box_key"
sleep 2
shot 43-box-disc-page
stop

say "the versions answer for the remaster over the program's library file"
"$helper" answer "$home/data/quenlet" "$db" "$rm_key" > "$work/answer.txt" || true
sed 's/^/[versions]   /' "$work/answer.txt"
check "the badge counts 3 versions" grep -qx "badge versions 3" "$work/answer.txt"
check "the remaster is the default row, here" sh -c "grep '^row $rm_key |' '$work/answer.txt' | grep -q '| default yes | starred no | here yes'"
check "the other performance is a different cut" sh -c "grep '^row $live_key |' '$work/answer.txt' | grep -q '| label A different cut |'"
check "the box disc is named by its box" sh -c "grep '^row $box_key |' '$work/answer.txt' | grep -q '| boxPart CD 2 of The Box |'"
say "the box disc's own versions answer"
"$helper" answer "$home/data/quenlet" "$db" "$box_key" | sed 's/^/[versions]   /' || true
credits_page

[ $failed -eq 0 ]
