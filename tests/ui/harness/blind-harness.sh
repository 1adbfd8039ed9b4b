#!/bin/bash
# A blind test in the real program on a real display, read as a screen reader reads it. The library
# is the versions harness's (album X's box disc and other performance, Album Y, the 24/96 remaster)
# with two more versions of X: the remaster as a 44.1 kHz copy 6 dB down and as an MP3. The program
# runs under its own session bus with the accessibility bus started first, plays on a test sound
# system whose "default" device writes to a file, and is driven with xdotool at the words tesseract
# reads on the screen. The remaster's page compares the three versions, starts a
# blind test, presses 1, 2 and 3 with the keys and with clicks, answers six rounds, asks for six
# more and shows the versions again. After each step a screenshot and a dump of every accessible
# object (role, name, description, states) go to --shots; the dumps of the test before its result
# and the log lines written from "Blind test ›" on are searched for whatever tells the versions
# apart (their folders, formats, badges and loudness figures). By hand, a few minutes:
# Usage: blind-harness.sh --program BUILD/app/quenlet --helper BUILD/tests/versions/versionslibrary
#                         --clock BUILD/tests/audio/libasound_module_pcm_quenlet_clock.so --shots DIR
set -euo pipefail
program=""; helper=""; clock=""; shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --helper) helper=$(readlink -f "$2"); shift 2 ;;
    --clock) clock=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
[ -x "$helper" ] || { echo "no helper at $helper" >&2; exit 2; }
[ -f "$clock" ] || { echo "no test clock plugin at $clock" >&2; exit 2; }
[ -n "$shots" ] || { echo "--shots DIR is needed" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import convert sqlite3 ffmpeg tesseract dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped (scripts/install-deps.sh installs it)"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core is missing: skipped"; exit 77; }
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "python3-pyatspi is missing: skipped"; exit 77; }
mkdir -p "$shots"; shots=$(readlink -f "$shots")
here=$(dirname "$(readlink -f "$0")")
spy() { /usr/bin/python3 "$here/blindspy.py" "$@"; }

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" --program "$program" --helper "$helper" \
    --clock "$clock" --shots "$shots"
fi

work=$(mktemp -d /tmp/quenlet-blind.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
# The accessibility bus before the program: without it the program's first tree comes back empty.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
app_pid=""
trap 'kill $wm $bus 2>/dev/null || true; if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

failed=0
say() { echo "[blind] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=1; fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }

rig="$work/rig"; mkdir -p "$rig"
cat > "$rig/asound.conf" <<EOF
pcm_type.quenlet_clock { lib "$clock" }
pcm.default {
  type plug
  slave.pcm {
    type file
    file "$rig/shared.raw"
    format raw
    slave.pcm { type quenlet_clock formats "S16_LE S32_LE" rates "22050 32000 44100 48000 88200 96000 176400 192000" channels "1 2 4 6 8" }
  }
  hint { show on description "Test speakers" }
}
EOF

home="$work/home"; music="$work/music"
mkdir -p "$home/config/Quenlet" "$home/data" "$home/runtime" "$music"
chmod 700 "$home/runtime"
settings="$home/config/Quenlet/Quenlet.conf"
db="$home/data/Quenlet/library.db"
log="$home/data/Quenlet/logs/quenlet.log"
write_settings() { # write_settings [screen albumPath]
  {
    printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n' "$music"
    printf '[ui]\nwinMax=0\nwinX=60\nwinY=40\nwinW=1400\nwinH=900\nradioAfterEnd=false\nradioAfterAsked=true\n'
    if [ $# -eq 2 ]; then printf 'screen=%s\nalbumPath=%s\n' "$1" "$2"; fi
  } > "$settings"
}
sql() { sqlite3 -cmd ".timeout 8000" "$db" "$1" 2>/dev/null; }
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      ALSA_CONFIG_PATH="$rig/asound.conf" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
      "$program" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
stop() {
  /usr/bin/python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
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
X=0; Y=0; W=0; H=0
geometry() {
  local id; id=$(win_id); [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | sed 's/^/G_/')"
  X=$G_X; Y=$G_Y; W=$G_WIDTH; H=$G_HEIGHT
}
passes() { grep -c "\[organise\] Done\. " "$home/stdout.txt" 2>/dev/null || true; }
organised() { [ "$(passes)" -ge "$1" ]; }
key_of() { sql "SELECT dir FROM albums WHERE dir LIKE '%/$1' LIMIT 1"; }
away() { xdotool mousemove $(( X + 240 )) $(( Y + H - 30 )); }
wheel() { xdotool mousemove $(( X + W - 300 )) $(( Y + 400 )) click --repeat "$2" --delay 40 "$1"; sleep 0.6; }
# Words on the screen: "x y" (window coordinates) of the middle of the first place where the words
# stand in a row, read by tesseract from the window at twice its size. Qt Quick gives AT-SPI only its
# controls and items with accessible properties, so the words are found on the screen itself.
find_text() { # find_text "WORDS" [X Y W H]
  local cx=${2:-208} cy=${3:-40} cw=${4:-$(( W - 208 ))} ch=${5:-$(( H - 170 ))}
  import -window root -crop "${cw}x${ch}+$(( X + cx ))+$(( Y + cy ))" -resize 200% -negate "$work/ocr.png" 2>/dev/null
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" - --psm 11 tsv 2>/dev/null | /usr/bin/python3 -c '
import sys, difflib
want = sys.argv[1].split()
words = []
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if len(f) == 12 and f[0] == "5" and f[11].strip():
        words.append((f[11].strip(), int(f[6]), int(f[7]), int(f[8]), int(f[9])))
def same(a, b):
    strip = lambda t: t.strip("›>.,:·()✕x").lower()
    a, b = strip(a), strip(b)
    return a == b or (len(b) > 4 and difflib.SequenceMatcher(None, a, b).ratio() >= 0.8)
for i in range(len(words) - len(want) + 1):
    run = words[i:i + len(want)]
    if all(same(w[0], t) for w, t in zip(run, want)) and max(w[2] for w in run) - min(w[2] for w in run) < 20:
        x0 = run[0][1]; x1 = run[-1][1] + run[-1][3]
        y0 = min(w[2] for w in run); y1 = max(w[2] + w[4] for w in run)
        print((x0 + x1) // 4 + int(sys.argv[2]), (y0 + y1) // 4 + int(sys.argv[3]), (x1 - x0) // 2)
        break' "$1" "$cx" "$cy"
}
click() { xdotool mousemove $(( X + $1 )) $(( Y + $2 )) click "${3:-1}"; }
# "x y w" of the words, scrolling the page a notch at a time from where it is until they show.
locate_text() { # locate_text "WORDS" [up]
  local at="" tries
  for tries in $(seq 1 14); do
    away; sleep 0.3
    at=$(find_text "$1")
    [ -n "$at" ] && break
    wheel "${2:-5}" 1
  done
  [ -n "$at" ] || { say "  \"$1\" is not on the screen" >&2; return 1; }
  echo "$at"
}
click_text() { # click_text "WORDS" [up]
  local at tx ty
  at=$(locate_text "$@") || return 1
  read -r tx ty _ <<< "$at"
  click "$tx" "$ty"
}
# The first lit glyph in the tick column of the list, from Y down: the row's tick.
tick_below() {
  import -window root -crop "24x150+$(( X + W - 118 ))+$(( Y + $1 ))" -depth 8 txt:- 2>/dev/null | /usr/bin/python3 -c '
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
tick_for() { # tick_for WORD: ticks the version row that shows WORD
  local ty
  ty=$(locate_text "$1" | cut -d' ' -f2) || return 1
  ty=$(tick_below $(( ty - 24 )))
  [ -n "$ty" ] || { say "  no tick by $1"; return 1; }
  click $(( W - 106 )) "$ty"
  sleep 0.5
}
dump() { local n; n=$(spy dump "$shots/$1.txt" || true); say "dump $1.txt: ${n:-0} objects"; }

# What tells the versions apart: their folders (as stored and by their last part), formats,
# badges and stored loudness figures, as the list writes them (one decimal, U+2212 for minus).
tell_tales() {
  local k
  for k in "$remaster_key" "$quiet_key" "$mp3_key"; do
    printf '%s\n' "$k" "${k##*/}" "$music/${k##*/}"
  done
  printf '%s\n' "Hi-res" "96kHz" "44.1kHz" "24/96" "16/44.1" "96 kHz" "MP3" "mp3" "320 kbps" "kbps"
  sql "SELECT DISTINCT printf('%.1f', lufs) FROM loudness WHERE lufs IS NOT NULL AND dir IN ('$remaster_key','$quiet_key','$mp3_key')
       UNION SELECT DISTINCT printf('%.1f', peak) FROM loudness WHERE peak IS NOT NULL AND dir IN ('$remaster_key','$quiet_key','$mp3_key')" |
    sed 's/^-/\xe2\x88\x92/'
}
# The lines of FILE that hold a tell-tale (a name or description, or a log line).
leaks() { # leaks FILE
  /usr/bin/python3 - "$1" "$work/tales.txt" <<'PY'
import sys
tales = [t for t in open(sys.argv[2], encoding="utf-8").read().split("\n") if t.strip()]
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    parts = line.split(" | ")
    said = " | ".join(parts[1:3]) if len(parts) >= 4 else line
    hits = [t for t in tales if t in said]
    if hits:
        print(line.rstrip()[:200], "  <<", ", ".join(hits))
PY
}
no_leaks() { local found; found=$(leaks "$1"); [ -z "$found" ] && return 0; echo "$found" | sed 's/^/[blind]     /'; return 1; }
# Where two screenshots differ: the box around every changed pixel.
differ() { convert "$shots/$1.png" "$shots/$2.png" -compose difference -composite -threshold 2% -trim -format '%wx%h+%X+%Y' info: 2>/dev/null || true; }

say "the library: album X's versions, the remaster, a quieter 44.1 kHz copy and an MP3"
"$helper" make "$home/data/quenlet" "$music" >/dev/null
"$helper" remaster "$music" >/dev/null
mkdir -p "$music/Album X quieter" "$music/Album X mp3"
for f in "$music/Album X remaster/"*.flac; do
  base=$(basename "$f" .flac)
  ffmpeg -nostdin -v error -y -i "$f" -af volume=-6dB -ar 44100 -sample_fmt s16 "$music/Album X quieter/$base.flac"
  ffmpeg -nostdin -v error -y -i "$f" -ar 44100 -c:a libmp3lame -b:a 320k "$music/Album X mp3/$base.mp3"
done
find "$music" -exec touch -d "1 day ago" {} +
write_settings
start
check "the window is mapped" until_true 30 test -n "\$(win_id)"
check "the first organising pass ended" until_true 120 organised 1
remaster_key=$(key_of "Album X remaster"); quiet_key=$(key_of "Album X quieter"); mp3_key=$(key_of "Album X mp3")
say "  families: $(sql "SELECT group_concat(substr(dir, length(dir) - 16) || '=' || coalesce(family,'-'), ', ') FROM albums")"
stop
tell_tales > "$work/tales.txt"

say "the remaster's page"
write_settings nowplaying "$remaster_key"
start
check "the window is back on the remaster's page" until_true 30 test -n "\$(win_id)"
sleep 3
geometry
check "the accessibility bus gives the program's tree" until_true 20 spy dump "$work/first.txt"
away
check "the versions fold opens" click_text "VERSIONS"
sleep 2
measured() { [ "$(sql "SELECT count(DISTINCT dir) FROM loudness WHERE lufs IS NOT NULL AND track<0")" -ge 3 ]; }
check "the versions are measured" until_true 180 measured
tell_tales > "$work/tales.txt"
say "  tell-tales: $(tr '\n' ' ' < "$work/tales.txt")"
sleep 3
wheel 4 15
away; shot 01-versions
check "the remaster is ticked" tick_for "Reference"
wheel 4 15
check "the quieter copy is ticked" tick_for "CD 44.1kHz"
wheel 4 15
check "the MP3 is ticked" tick_for "MP3"
away; sleep 0.5
shot 02-ticked
shot 02b-ticked-end
check "Compare 3 is offered" click_text "Compare 3"
ready_link() { away; find_text "Blind test" | grep -q .; }
check "the comparison gets ready" until_true 120 ready_link
sleep 1; away
shot 03-ready

say "the blind test"
from=$(wc -l < "$log")
click_text "Blind test" || failed=1
sleep 1.5; away
shot 10-intro; dump 10-intro
check "the introduction says 1, 2 and 3" find_text "1, 2 and 3"
check "nothing in the introduction's tree tells the versions apart" no_leaks "$shots/10-intro.txt"
click_text "Start" || failed=1
sleep 1.5; away
shot 11-round1; dump 11-round1
press_and_look() { # press_and_look NAME ACTION...
  local name=$1; shift
  "$@"
  sleep 1.2; away; sleep 0.3
  shot "$name"; dump "$name"
  check "nothing in the tree after $name tells the versions apart" no_leaks "$shots/$name.txt"
}
# The numbered tiles stand one above the other over the round's hint (the panel is narrower than
# three columns in this window): 56 px high, 8 apart.
tile_at() { # tile_at N: "x y" of tile N of three
  local hint hx hy
  hint=$(find_text "When the one you like") || return 1
  read -r hx hy _ <<< "$hint"
  [ -n "$hy" ] || return 1
  echo "$hx" $(( hy - 48 - (3 - $1) * 64 ))
}
click_tile() { local at; at=$(tile_at "$1") || return 1; read -r tx ty <<< "$at"; click "$tx" "$ty"; }
# "This one  (n)" in gold on its gold-edged box is beyond tesseract: it stands left of "No difference".
click_this_one() {
  local at nx ny
  at=$(find_text "No difference") || return 1
  read -r nx ny _ <<< "$at"
  [ -n "$ny" ] || return 1
  click $(( nx - 133 )) "$ny"
}
press_and_look 12-key2 xdotool key 2
press_and_look 13-key3 xdotool key 3
press_and_look 14-right xdotool key Right
press_and_look 15-click2 click_tile 2
press_and_look 16-click3 click_tile 3
press_and_look 17-click1 click_tile 1
say "  what changed between the presses: 12→13 $(differ 12-key2 13-key3), 13→14 $(differ 13-key3 14-right), 15→16 $(differ 15-click2 16-click3)"
for round in 1 2 3 4 5 6; do
  xdotool key 2; sleep 0.4
  if [ "$round" -eq 3 ]; then
    press_and_look 18-answer-nodiff click_text "No difference"
  else
    click_this_one || failed=1
    sleep 1
  fi
  if [ "$round" -eq 5 ]; then
    away; sleep 0.5; shot 19-round6; dump 19-round6
    check "nothing in round 6's tree tells the versions apart" no_leaks "$shots/19-round6.txt"
  fi
done
sleep 1.5; away
tail -n +"$(( from + 1 ))" "$log" > "$shots/blind-log.txt"
check "no log line from Blind test on tells the versions apart" no_leaks "$shots/blind-log.txt"
shot 20-result; dump 20-result
check "the result offers 6 more rounds" find_text "6 more rounds"
click_text "6 more rounds" || failed=1
sleep 1.5; away
shot 21-round7; dump 21-round7
check "the head reads round 7 of 12" find_text "ROUND 7 OF 12"
xdotool key 3; sleep 0.5
click_text "Show the versions" || failed=1
sleep 1.5; away
shot 22-names; dump 22-names
check "the names are back" find_text "COMPARING"
stop
[ $failed -eq 0 ] && say "all checks passed" || say "some checks FAILED"
exit $failed
