# The work and box harness's --compare run, read by workbox-harness.sh once the program has scanned
# and organised the library with Bach's cello suite: two complete performances of 40-s movements
# (Suite Slow is Suite Plain slower and 6 dB down) and a quieter copy of Suite Plain, its version.

# Grows SECS: the capture changes size within SECS seconds (it starts again from nothing when the
# output opens again).
grows() {
  local from; from=$(size "$capture")
  until_true "${1:-10}" sh -c "[ \"\$(stat -c %s '$capture' 2>/dev/null || echo 0)\" != '$from' ]"
}
# Still: the capture's size stays the same for three seconds.
still() {
  local from; from=$(size "$capture")
  sleep 3
  [ "$(size "$capture")" = "$from" ]
}
hold() {
  [ -n "${WORKBOX_HOLD:-}" ] || return 0
  say "holding on DISPLAY=$DISPLAY (work: $work); touch $work/go to go on"
  until [ -e "$work/go" ]; do sleep 1; done
  rm -f "$work/go"
}

suite_plain=$(key_of "Suite Plain"); suite_slow=$(key_of "Suite Slow"); suite_quiet=$(key_of "Suite Plain quieter")
check "the suite's three records have their works" \
  sql_is "SELECT count(DISTINCT album) FROM album_composition WHERE canon=610" 3
check "the quieter copy is a version of Suite Plain" \
  until_true 30 sql_is "SELECT count(*) FROM albums WHERE family IS NOT NULL AND family=(SELECT family FROM albums WHERE dir='$suite_plain') AND dir IN ('$suite_plain','$suite_quiet')" 2
say "  performances: $(sql "SELECT group_concat(a.dir||' '||ac.perf||' face '||coalesce(a.face,0),' | ') FROM album_composition ac JOIN albums a ON a.id=ac.album WHERE ac.canon=610")"

# ---- the work page from Bach's wall ------------------------------------------------------------
bach_wall() {
  click 89 187   # the rail's "Artists"
  sleep 1.5
  click_on "composers"
  sleep 1.5
  click_on "Johann Sebastian Bach"
  until_true 10 setting_is artistFilter "Johann Sebastian Bach"
}
check "Bach's wall" bach_wall
check "  with the suite's tile" until_true 30 reads "Cello Suite"
away
shot 20-bach-wall
open_work() {
  click_on "Cello Suite" || return 1
  until_true 30 reads "2 performances"
}
check "the suite's tile opens its page" open_work
away
shot 21-work-table
check "  its table has a column for each movement" reads "I. Prelude II. Allemande"
check "  and A's times read 2:00" reads "Anna Vale 2001 2:00 2:00"
check "  and B's 2:13" reads "Ben Roe 2001 2:13 2:13"

# ---- picks: the circles, a heading, the line, the chips and the button ---------------------------
# A table name's circle stands 19 px left of its words.
pick() {
  local at; at=$(where "$1") || return 1
  set -- $at
  click $(( $3 - 19 )) "$2"
}
check "circle A (Anna Vale)" pick "Anna Vale 2001"
check "  \"Pick one more.\"" until_true 10 reads "Pick one more."
check "circle B (Ben Roe)" pick "Ben Roe 2001"
check "the heading \"II. Allemande\" chooses the part" click_on "Allemande"
away
check "  \"Choose the part:\"" until_true 10 reads "Choose the part:"
check "  the chips: \"I. Prelude\" under the line (the chosen one gold, in the shot)" reads "Prelude" 2
check "  the button names the chosen one" reads "Compare II. Allemande"
shot 22-picked

# ---- the box: preparing, then ready -------------------------------------------------------------
button() { click_on "Compare II. Allemande"; }
# The playing mark follows a tile's time; the rail's "Playing" stands alone.
playing_at() { where "2:00 playing" || where "2:13 playing"; }
ready() { playing_at >/dev/null; }
check "\"Compare “II. Allemande”  ›\" starts the comparison" button
away
import -window root "$shots/23-box-preparing.png"
say "screenshot 23-box-preparing.png"
if probe find "$shots/23-box-preparing.png" "Getting both ready" >/dev/null 2>&1; then say "  the shot shows the preparing line"
else say "  (it was ready before the shot)"; fi
check "the comparison becomes ready (\"  ·  playing\" on A)" until_true 180 ready
check "  and plays to the capture" grows 10
away
shot 24-box-ready

# ---- 2, 1 and Right switch while the capture grows -----------------------------------------------
mark_x() { playing_at | cut -d' ' -f1; }
a_x=$(mark_x)
say "  the playing mark at x ${a_x:-?} on A"
on_b() { local x; x=$(mark_x) && [ -n "$a_x" ] && [ $(( x - a_x )) -gt 200 ]; }
on_a() { local x; x=$(mark_x) && [ -n "$a_x" ] && [ $(( x - a_x )) -lt 20 ] && [ $(( a_x - x )) -lt 20 ]; }
xdotool key 2
check "\"2\" moves the mark to B" until_true 10 on_b
check "  the capture grows" grows 5
shot 25-key-2-b-playing
xdotool key 1
check "\"1\" moves it back to A" until_true 10 on_a
check "  the capture grows" grows 5
shot 26-key-1-a-playing
xdotool key Right
check "Right switches to B" until_true 10 on_b
check "  the capture grows" grows 5
shot 27-key-right-b-playing

# ---- Stop ✕: back to picking, the picks and the part kept --------------------------------------
check "\"Stop ✕\"" click_on "Stop"
away
check "  the box is gone" until_true 10 not_reads "Stop"
check "  the line is back" reads "Choose the part:"
check "  with the part kept" reads "Compare II. Allemande"
shot 28-stopped-picking

# ---- rows opened while it plays --------------------------------------------------------------------
back_from_record() {
  click $(( 208 + 58 )) $(( 34 + 52 ))
  until_true 10 setting_is screen wall
}
check "a new start" button
check "  ready" until_true 180 ready
check "A's row opens its record" click_on "Suite Plain"
check "  the record page" until_true 10 setting_is screen nowplaying
check "  the comparison plays on" grows 5
away
shot 29-a-record-while-comparing
check "  back on the wall" back_from_record
check "  the box still plays" until_true 10 ready
check "B's row opens its record" click_on "Suite Slow"
check "  the record page" until_true 10 setting_is screen nowplaying
check "  the comparison plays on" grows 5
away
shot 30-b-record-while-comparing
check "  back on the wall" back_from_record
check "  the box still plays" until_true 10 ready
check "  and the capture grows" grows 5
away
shot 31-back-still-playing

# ---- the back link stops the page's comparison ----------------------------------------------------
check "the page's back link (the composer's name)" click_on "Johann Sebastian Bach"
check "  closes the page" until_true 30 not_reads "Year Fastest Slowest"
check "  the capture stops growing" until_true 15 still
check "  nothing plays any more: the transport bar is gone" until_true 10 not_reads "System default"
away
shot 32-back-link-stopped

# ---- a comparison of the record page's versions outlives the work page -------------------------------
check "the work page again" open_work
check "its picks again" pick "Anna Vale 2001"
pick "Ben Roe 2001"
click_on "Allemande"
check "  a new start" button
check "  ready" until_true 180 ready
check "A's row: the record page of Suite Plain's face" click_on "Suite Plain"
check "  the record page" until_true 10 setting_is screen nowplaying
sleep 1
check "  its versions fold opens" click_on "VERSIONS 2"
check "  with the copy as its reference" until_true 10 reads "Reference"
# Each version's tick stands 106 px from the window's right edge, on the rows under the reference's.
# The list settles as its figures come: the ticks are read until two looks agree.
read -r _ ref_y _ _ < <(where "Reference")
ticks_now() {
  local was="" now
  for _ in $(seq 1 20); do
    snap
    now=$(probe glyphs "$work/now.png" $(( W - 119 )) $(( W - 93 )) $(( ${ref_y:-500} - 40 )) $(( H - 110 )))
    [ -n "$now" ] && [ "$now" = "$was" ] && break
    was=$now
    sleep 0.5
  done
  echo "$now"
}
ticks=$(ticks_now)
say "  the versions' ticks at y: ${ticks:-none}"
click $(( W - 106 )) "$(echo "$ticks" | cut -d' ' -f1)"
sleep 0.5
ticks=$(ticks_now)
say "  then at y: ${ticks:-none}"
click $(( W - 106 )) "$(echo "$ticks" | cut -d' ' -f2)"
away
shot 33-versions-ticked
check "\"Compare 2\" on the record page" click_on "Compare 2"
sleep 1
away
shot 34-record-page-comparing
check "  the record page's comparison plays" grows 15
check "back on the wall" back_from_record
check "  the work page is back to picking: the other comparison is not its own" until_true 10 reads "Choose the part:"
check "  no box on the work page" not_reads "Stop"
away
shot 35-work-page-other-comparison
check "the work page's back link" click_on "Johann Sebastian Bach"
check "  closes the page" until_true 30 not_reads "Year Fastest Slowest"
check "  the record page's comparison plays on" grows 5
sleep 2
check "  and on" grows 5
away
shot 36-work-page-closed-other-plays
