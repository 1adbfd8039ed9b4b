#!/bin/bash
# The wall's search results in the real program on a real display, driven with xdotool.
# On the window harness's generated library, with a playlists.json written here: a typed word shows
# its groups, heads in order; Enter opens the first album; an artist opened from the results and the
# back step give the same results; a playlist opened from the results shows "‹  Results", which
# leads back; on Playlists, "+ New playlist" with "<>" in the name opens the new playlist and
# playlists.json holds the cleaned name. With --bench-library (the folder bench_find made, its
# "music" and "data" inside), a word shows its groups with no "held the window" line in the log,
# "See all" on the tracks shows the count the library gives, each wheel to the bottom loads 100
# more rows, and "‹  Results" returns to the same groups.
# Screenshots go to --shots; look at them. Run by hand, not by CTest: a few minutes.
#
# Usage: tests/ui/harness/search-harness.sh --program BUILD/app/quenlet [--shots DIR]
#            [--bench-library ~/.cache/quenlet-bench/find-gN-sM] [--keep]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=""; shots=""; keep=0; benchlib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(readlink -f "$2"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --bench-library) benchlib=$(readlink -f "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program (--program BUILD/app/quenlet)" >&2; exit 2; }
[ -z "$benchlib" ] || [ -d "$benchlib/music" ] || { echo "no bench library at $benchlib" >&2; exit 2; }
for tool in xvfb-run openbox xdotool import convert sqlite3 jq tesseract ffmpeg metaflac python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
[ -n "$shots" ] || shots=$(mktemp -d /tmp/quenlet-search-shots.XXXXXX)
mkdir -p "$shots"; shots=$(readlink -f "$shots")

if [ -z "${QUENLET_HARNESS_DISPLAY:-}" ]; then
  export QUENLET_HARNESS_DISPLAY=1
  args=(--program "$program" --shots "$shots")
  [ -n "$benchlib" ] && args+=(--bench-library "$benchlib")
  [ "$keep" = 1 ] && args+=(--keep)
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "${args[@]}"
fi

work=$(mktemp -d /tmp/quenlet-search.XXXXXX)
openbox >/dev/null 2>&1 &
wm=$!
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  kill "$wm" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failed=0
say() { echo "[search] $*"; }
check() { local what=$1; shift; if "$@"; then say "ok: $what"; else say "FAILED: $what"; failed=$((failed + 1)); fi; }
until_true() { local limit=$(( $1 * 10 )); shift; for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done; return 1; }

home=""
settings() { echo "$home/config/Quenlet/Quenlet.conf"; }
log() { echo "$home/data/Quenlet/logs/quenlet.log"; }
fresh_home() { # fresh_home NAME MUSIC
  home="$work/home-$1"
  mkdir -p "$home/config/Quenlet" "$home/data/Quenlet" "$home/runtime"
  chmod 700 "$home/runtime"
  # Maximised; no radio after a record; the album database is never asked for on the network.
  printf '[library]\nfolders=%s\n[mb]\nmanifest=http://127.0.0.1:9/manifest\n[ui]\nradioAfterEnd=false\nradioAfterAsked=true\n' \
    "$2" > "$(settings)"
}
start() {
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
      QT_QPA_PLATFORM=xcb "$program" >> "$home/stdout.txt" 2>&1 &
  app_pid=$!
}
stop() {
  python3 - "$home/runtime/quenlet-single-instance" quit <<'PY' || kill "$app_pid" 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode()); s.close()
PY
  for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
setting() { awk -v key="$1" '/^\[/ { inside = ($0 == "[ui]") } inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$(settings)" 2>/dev/null; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
setting_not() { [ "$(setting "$1")" != "$2" ]; }
win_id() { xdotool search --onlyvisible --name '^Quenlet$' 2>/dev/null | head -1; }
shown() { [ -n "$(win_id)" ]; }
maximised() { local id; id=$(win_id); [ -n "$id" ] && xdotool getwindowgeometry "$id" | grep -q '1600x1000'; }
shot() { import -window root "$shots/$1.png"; say "screenshot $1.png"; }
sql() { sqlite3 -cmd ".timeout 8000" "$home/data/Quenlet/library.db" "$1"; }

# The heads' rules (1 px lines of #241d14) inside the results, as "Y X0 X1" by y, from a screenshot.
rules() {
  import -window root -depth 8 ppm:- | python3 -c '
import re, sys
data = sys.stdin.buffer.read()
m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
w, h = int(m.group(1)), int(m.group(2))
px = data[m.end():]
for y in range(110, h):
    run = 0; start = 0
    row = y * w * 3
    for x in range(240, w):
        i = row + 3 * x
        if px[i:i + 3] == b"\x24\x1d\x14":
            if run == 0: start = x
            run += 1
        else:
            if run >= 150: print(y, start, start + run - 1)
            run = 0
    if run >= 150: print(y, start, start + run - 1)
'
}
# Text read off the screen in a box: ocr X Y W H.
ocr() { import -window root -crop "$3x$4+$1+$2" +repage -colorspace Gray -negate -resize 300% png:- 2>/dev/null | tesseract - - 2>/dev/null | tr -s ' \n' ' '; }
matches() { printf "%s" "$1" | grep -qE -- "$2"; }
typed_search() { # typed_search WORD: the box emptied and WORD typed into it
  xdotool mousemove 1400 68 click 1
  xdotool key ctrl+a BackSpace
  xdotool type --delay 40 "$1"
}

# ================================================================================================
say "the window harness's library, with playlists"
"$here/../../../scripts/make-test-library.sh" "$work/music" 24 >/dev/null
fresh_home small "$work/music"
cat > "$home/data/Quenlet/playlists.json" <<'EOF'
[{"name":"Party Mix","tracks":[]},{"name":"Sunday Walk","tracks":[]}]
EOF
start
check "the window is mapped" until_true 30 shown
check "maximised" until_true 10 maximised
check "the library is scanned" until_true 120 bash -c "[ \"\$(sqlite3 -cmd '.timeout 8000' '$home/data/Quenlet/library.db' 'SELECT count(*) FROM albums' 2>/dev/null)\" -ge 20 ]"
sleep 2

# "ar" finds artists (Alder Quartet), their albums, tracks (Part 1) and a playlist (Party Mix).
typed_search "ar"
check "the word commits after the pause" until_true 5 setting_is searchQuery ar
sleep 1.5
shot 01-groups
rules > "$work/rules1.txt" || true
say "  head rules: $(tr '\n' ';' < "$work/rules1.txt")"
# Artists, albums and tracks heads, each a rule starting at the results' left edge, in that order.
check "three heads down the left, in order" bash -c "[ \$(awk '\$2 < 260' '$work/rules1.txt' | wc -l) -ge 3 ]"
words=$(ocr 240 104 760 760)
say "  read on the left: ${words:0:300}"
check "the heads read ARTISTS, ALBUMS, TRACKS in order" matches "$words" 'ARTISTS.*ALBUMS.*TRACKS'
right_words=$(ocr 1000 600 580 300)
say "  read on the right: $right_words"
check "the right column heads PLAYLISTS, with the playlist" matches "$right_words" 'PLAYLISTS.*Party Mix.*0 tracks'

xdotool key Return
check "Enter opens the first album" until_true 10 setting_is screen nowplaying
shot 02-enter-first-album
# Back to the wall through the rail; the word stays.
xdotool mousemove 100 134 click 1
check "back on the wall" until_true 10 setting_not screen nowplaying
typed_search "ar"
check "the word again" until_true 5 setting_is searchQuery ar
sleep 1.5
rules > "$work/rules1.txt" || true
first_rule=$(awk '$2 < 260 { print $1; exit }' "$work/rules1.txt")
shot 03-groups-again
import -window root -crop 1340x800+240+104 +repage "$work/groups-before.png"

say "an artist from the results, then the back step"
xdotool mousemove 308 $(( first_rule + 60 )) click 1
check "the artist's wall opens" until_true 10 setting_not artistFilter ""
check "the word is put away" until_true 5 setting_is searchQuery ""
sleep 1
shot 04-artist-from-results
xdotool mousemove 258 134 click 1
check "the back step brings the word back" until_true 10 setting_is searchQuery ar
check "and leaves the artist" until_true 5 setting_is artistFilter ""
sleep 1.5
shot 05-back-to-results
import -window root -crop 1340x800+240+104 +repage "$work/groups-after.png"
same_groups() { [ "$(compare -metric AE "$work/groups-before.png" "$work/groups-after.png" null: 2>&1 || true)" -lt 2000 ]; }
check "the same results as before" same_groups

say "a playlist from the results"
right=$(awk '$2 > 600 { print $1, $2; exit }' <(rules))
if [ -n "$right" ]; then
  ry=${right% *}; rx=${right#* }
  xdotool mousemove $(( rx + 120 )) $(( ry + 34 )) click 1
  check "the playlist opens" until_true 10 setting_is openPlaylist "Party Mix"
  sleep 1
  shot 06-playlist-from-results
  back_words=$(ocr 248 70 300 60)
  check "\"‹  Results\" shows over it" matches "$back_words" 'Results'
  xdotool mousemove 300 98 click 1
  check "\"‹  Results\" leads back" until_true 10 setting_is searchQuery ar
  check "and closes the playlist" until_true 5 setting_is openPlaylist ""
  sleep 1
  shot 07-results-again
else
  say "FAILED: no playlists head on the right"; failed=$((failed + 1))
fi

say "a new playlist on Playlists"
xdotool mousemove 1400 68 click 1
xdotool key ctrl+a BackSpace Escape
xdotool mousemove 100 242 click 1
sleep 1
shot 08-playlists
# Two playlists, rows 52 px apart from y 155: the new-playlist line is under them, at y 251.
xdotool mousemove 311 251 click 1
sleep 0.5
xdotool type --delay 40 "  Jazz <Night>  "
shot 09-new-playlist-typed
xdotool key Return
check "the new playlist opens" until_true 10 setting_is openPlaylist "Jazz Night"
sleep 1
shot 10-new-playlist-open
check "playlists.json holds the cleaned name" bash -c \
  "jq -e 'map(.name) | index(\"Jazz Night\") != null and index(\"  Jazz <Night>  \") == null' '$home/data/Quenlet/playlists.json' >/dev/null"
say "  playlists.json names: $(jq -c 'map(.name)' "$home/data/Quenlet/playlists.json")"
stop

# ================================================================================================
if [ -n "$benchlib" ]; then
  say "the benchmark's library"
  fresh_home bench "$benchlib/music"
  # Its library file and playlists, copied: the cached ones stay as they are.
  cp "$benchlib/data/Quenlet/library.db" "$home/data/Quenlet/"
  cp "$benchlib/data/Quenlet/playlists.json" "$home/data/Quenlet/" 2>/dev/null || true
  start
  check "the window is mapped" until_true 60 shown
  # The look over the folders at start (unchanged files) ends in well under half a minute.
  sleep 25
  # "er" is in hundreds of the generated track titles (Silver, Northern, River, Letter...).
  word="er"
  # Lines from the start-up scan are shown but not counted: the search is what is looked at.
  say "  before the search: $(grep -c 'held the window' "$(log)" || true) \"held the window\" lines"
  grep 'held the window' "$(log)" | head -5 || true
  log_lines=$(wc -l < "$(log)")
  # A handler's own line: "X held the window for N ms". The heartbeat's lines ("the window was held
  # for ~N ms") are shown, not counted: on this display the window's thread also waits there for
  # frames drawn in software, which under a loaded machine take a few hundred ms.
  held_since() { tail -n +$(( log_lines + 1 )) "$(log)" | grep -E 'held the window|the window was held'; }
  no_hold() { ! tail -n +$(( log_lines + 1 )) "$(log)" | grep -q 'held the window'; }
  # Words before the one looked at: one refined a letter at a time, then one matching nothing.
  typed_search "mo"
  check "\"mo\" commits" until_true 5 setting_is searchQuery "mo"
  sleep 1.5
  for refined in mou moun mount; do
    xdotool type --delay 40 "${refined: -1}"
    check "refined to \"$refined\"" until_true 5 setting_is searchQuery "$refined"
    sleep 1.5
  done
  typed_search "zzqx"
  check "\"zzqx\" commits" until_true 5 setting_is searchQuery "zzqx"
  sleep 1.5
  typed_search "$word"
  check "the word commits" until_true 5 setting_is searchQuery "$word"
  sleep 3
  shot 21-bench-groups
  check "no \"held the window\" line in the log since the first word" no_hold
  held_since || true
  # The tracks' count as the find gives it: hits among the first 200 matching albums.
  hits=$(python3 - "$home/data/Quenlet/library.db" "$word" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
t = sys.argv[2]
n = 0
for (tracklist,) in db.execute("SELECT tracklist FROM albums WHERE track_search LIKE ? ORDER BY lower(artist), lower(title) LIMIT 200", (f"%{t}%",)):
    n += sum(1 for k in json.loads(tracklist or "[]") if t in str(k.get("title", "")).lower())
print(n)
PY
)
  say "  trackHits for \"$word\": $hits"
  check "over 300 tracks match" [ "$hits" -gt 300 ]
  rules > "$work/rules2.txt" || true
  # The tracks' head: the rule on the left whose label reads TRACKS.
  tracks_rule=""
  while read -r ry rx0 rx1; do
    if matches "$(ocr 240 $(( ry - 36 )) 220 34)" 'TRACKS'; then tracks_rule="$ry $rx1"; break; fi
  done < <(awk '$2 < 260' "$work/rules2.txt")
  [ -n "$tracks_rule" ] || { say "FAILED: no TRACKS head"; failed=$((failed + 1)); stop; exit 1; }
  ty=${tracks_rule% *}; tx=${tracks_rule#* }
  see=$(ocr $(( tx - 200 )) $(( ty - 30 )) 200 28)
  say "  the tracks head offers: $see"
  check "the head's count is the tracks' count" matches "${see//,/}" "See all $hits"
  import -window root -crop 1340x800+240+104 +repage "$work/bench-before.png"
  xdotool mousemove $(( tx - 40 )) $(( ty - 15 )) click 1
  sleep 2
  shot 22-bench-see-all
  title=$(ocr 240 104 700 40)
  say "  the list's head reads: $title"
  check "the list's head gives the count" matches "${title//,/}" "Tracks.*$hits"
  # The rows the list should hold, in order, as the find gives them: the hits among the first 200
  # matching albums, those whose title starts with the word first.
  python3 - "$home/data/Quenlet/library.db" "$word" > "$work/expected.txt" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
t = sys.argv[2]
hits = []
for artist, title, tracklist in db.execute("SELECT artist, title, tracklist FROM albums WHERE track_search LIKE ? "
                                           "ORDER BY lower(artist), lower(title) LIMIT 200", (f"%{t}%",)):
    for k in json.loads(tracklist or "[]"):
        name = str(k.get("title", ""))
        f = name.lower()
        if t not in f:
            continue
        rank = 0 if f == t else (2 if f[len(t)].isalnum() else 1) if f.startswith(t) else 3 if " " + t in f else 4
        hits.append((rank, name, f"{title} - {artist}"))
hits.sort(key=lambda h: h[0])
for _, name, sub in hits:
    print(f"{name}|{sub}")
PY
  # The last row in sight: the furthest expected row whose two lines are read at the list's bottom.
  last_row() {
    local seen; seen=$(ocr 240 860 1340 140)
    python3 - "$work/expected.txt" "$seen" <<'PY'
import sys
rows = open(sys.argv[1]).read().splitlines()
seen = " ".join(sys.argv[2].split())
best = -1
for i, row in enumerate(rows):
    name, sub = row.split("|", 1)
    if name in seen and sub in seen:
        best = i
print(best)
PY
  }
  # Each wheel to the bottom: the list stops at the last row loaded so far, and the next hundred
  # come. The wheel turns three notches at a time, each time the view has come to rest.
  for page in 1 2 3; do
    at=-1
    for _ in $(seq 1 60); do
      xdotool mousemove 1000 600 click --repeat 3 --delay 1 5
      sleep 0.6
      at=$(last_row)
      [ "$at" -ge $(( 100 * page - 2 )) ] && break
    done
    shot "2$(( page + 2 ))-bench-bottom-$page"
    say "  the list's bottom on wheel $page shows row $(( at + 1 ))"
    # A page that comes while the view still glides lets it run on into that page, never further.
    check "wheel $page reaches row $(( 100 * page )), and no row past the next hundred" \
      bash -c "[ $at -ge $(( 100 * page - 2 )) ] && [ $at -lt $(( 100 * page + 100 )) ]"
    sleep 1.5
  done
  xdotool mousemove 300 124 click 1
  sleep 2
  shot 26-bench-results-again
  import -window root -crop 1340x800+240+104 +repage "$work/bench-after.png"
  check "\"‹  Results\" returns to the same groups" \
    bash -c "[ \"\$(compare -metric AE '$work/bench-before.png' '$work/bench-after.png' null: 2>&1 || true)\" -lt 2000 ]"
  check "no \"held the window\" line after the pages" no_hold
  held_since || true
  stop
fi

say "screenshots in $shots"
if [ "$failed" -gt 0 ]; then say "$failed checks failed"; exit 1; fi
say "all checks passed"
