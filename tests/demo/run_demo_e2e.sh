#!/usr/bin/env bash
# Runs scripts/run-demo against this build folder (which first lacks the report templates and the
# trace viewer: run-demo builds them), waits until the simulated recorder is on a
# pseudo-terminal, the wizard has built its main window (its trace lines reach a private trace
# viewer) and the simulated test bench has opened its calibrator, then ends the demo's process group.
#   run_demo_e2e.sh ROOT BUILD          without a display: run-demo starts both under xvfb-run
#   run_demo_e2e.sh ROOT BUILD configure
#                                       the first start on a build folder never configured (a new
#                                       one in place of BUILD): while the configure step runs (its
#                                       own output is not shown) run-demo has already said what it
#                                       is doing; it is ended then, nothing is built
#   run_demo_e2e.sh ROOT BUILD screen [WxH [centring]]
#                                       on an Xvfb display of this script's own (1760x900 unless
#                                       given): the bench opens within the screen, beside the
#                                       wizard where there is room, and never over the wizard's
#                                       "Далее >" and "Отмена"; a picture of the screen is kept as
#                                       BUILD/artifacts/bench-beside-wizard[-WxH[-centring]].png.
#                                       With "centring" a window manager (openbox) runs on the
#                                       display and puts every new window that asks for no place
#                                       of its own at the screen's centre, as the wizard's; a click
#                                       on the wizard leaves the bench above it.
set -euo pipefail
root=$1
build=$2
mode=${3:-}
size=${4:-1760x900}
wm=${5:-}
if [ "$mode" = screen ] && [ -z "${TLV_DEMO_E2E_DISPLAY:-}" ]; then
  # Scripts started side by side look for a free display from different numbers, so two
  # seldom start their X servers on the same one at once.
  # The server stays as it is when its last client goes (-noreset): otherwise a short client
  # (xdotool, xprop) that ends just as the program connects resets it under that connection.
  TLV_DEMO_E2E_DISPLAY=1 exec xvfb-run -n $((100 + RANDOM % 800)) -a -s "-noreset -screen 0 ${size}x24" bash "$0" "$@"
fi
tmp=$(mktemp -d /tmp/tlv-demo-e2e-XXXXXX)
demo_pid=
viewer_pid=
wm_pid=
finish() {
  [ -n "$demo_pid" ] && kill -TERM -- "-$demo_pid" 2>/dev/null || true
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  # The wizard saves its pages into the demo folder as it ends, after run-demo itself has gone:
  # the folder is removed once nothing of the demo's process group is left (a watchdog of 30 s).
  if [ -n "$demo_pid" ]; then
    for _ in $(seq 300); do pgrep -g "$demo_pid" >/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAILED: $*"
  echo "--- run-demo output"; cat "$tmp/demo.txt" 2>/dev/null || true
  echo "--- trace viewer"; head -n 40 "$tmp/trace.txt" 2>/dev/null || true
  echo "--- bench"; cat "$tmp/work/bench.txt" 2>/dev/null || true
  exit 1
}
. "$root/tests/e2e_support/wait_for.sh"

mkdir -m 700 "$tmp/run"
if [ "$mode" = configure ]; then
  export XDG_RUNTIME_DIR=$tmp/run
  unset DISPLAY WAYLAND_DISPLAY
  TLV_NO_DEPS=1 TLV_BUILD_DIR="$tmp/build" TLV_DEMO_DIR="$tmp/work" setsid bash "$root/scripts/run-demo" \
    > "$tmp/demo.txt" 2>&1 &
  demo_pid=$!
  watch_pid=$demo_pid
  watch_name=run-demo
  configuring() { pgrep -g "$demo_pid" -f "cmake -S \. -B $tmp/build" > /dev/null; }
  wait_for "the configure step" configuring
  grep -qxF "run-demo: configuring the build folder $tmp/build, then building the whole program and its simulators (the first start only; the building takes the time: a few minutes on an idle machine, about a quarter of an hour on a busy one)" \
    "$tmp/demo.txt" || fail "run-demo says nothing while it configures"
  [ ! -e "$tmp/build/build.ninja" ] || fail "the configure step had already ended"
  echo "run-demo: says what it does while it configures a fresh build folder"
  exit 0
fi
# The report templates come from run-demo's own build, as on a fresh build folder.
templates="TPL_U_F_Ph.rtf TPL_ProvalPerenapr.rtf TPL_I_Ph.rtf TPL_HeaderPrime.rtf TPL_HeaderSecond.rtf"
for f in $templates; do rm -f "$build/out/$f"; done
export XDG_RUNTIME_DIR=$tmp/run
[ "$mode" = screen ] || unset DISPLAY WAYLAND_DISPLAY
if [ "$wm" = centring ]; then
  # Placed by the window manager: at the screen's centre, unless a window names its own place.
  cat > "$tmp/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <placement><policy>Smart</policy><center>yes</center></placement>
  <applications>
    <application class="*"><position force="no"><x>center</x><y>center</y></position></application>
  </applications>
</openbox_config>
XML
  openbox --config-file "$tmp/openbox.xml" > "$tmp/openbox.txt" 2>&1 &
  wm_pid=$!
  managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  wait_for "the window manager" managed
fi
# On the screen the windows are looked for on this script's X display, whatever platform the
# environment names; otherwise the environment's platform stays (run-demo's Xvfb or offscreen).
[ "$mode" != screen ] || export QT_QPA_PLATFORM=xcb
# The trace viewer too, which the test runs from a copy of its own.
cp "$build/out/debugconsole" "$tmp/debugconsole"
rm -f "$build/out/debugconsole"
"$tmp/debugconsole" > "$tmp/trace.txt" 2>&1 &
viewer_pid=$!
# Its own process group, so that ending it ends the recorder, the bench, Xvfb and the wizard.
# Options for the simulated recorder pass through TLV_SIM_OPTIONS: a link to its terminal, and
# a transducer type, which the bench takes too.
# Its temporary folder is the test's own, so that what it leaves there can be seen.
mkdir "$tmp/tmpdir"
TMPDIR=$tmp/tmpdir TLV_NO_DEPS=1 TLV_BUILD_DIR="$build" TLV_JOBS=2 TLV_DEMO_DIR="$tmp/work" TLV_SIM_LINK="tlv-demo-e2e-$$" \
  TLV_SIM_OPTIONS="--link $tmp/COM9 --transducer 3" setsid bash "$root/scripts/run-demo" > "$tmp/demo.txt" 2>&1 &
demo_pid=$!
watch_pid=$demo_pid
watch_name=run-demo

wait_for "the wizard's main window" grep -q "TForm1::FormCreate" "$tmp/trace.txt"
grep -q "^Simulated recorder on /dev/pts/[0-9]* (COM1)$" "$tmp/demo.txt" || fail "no simulated recorder on COM1"
dev=$(sed -n 's/^Simulated recorder on \(.*\) (COM1)$/\1/p' "$tmp/demo.txt")
[ -c "$dev" ] || fail "$dev is no terminal device"
[ "$(readlink "$tmp/COM9")" = "$dev" ] || fail "the recorder's options did not reach it (no link $tmp/COM9 to $dev)"
for f in TLVerify tlverify-recorder-sim tlverify-bench debugconsole libsgxdrv.so TLVerify.INI $templates; do
  [ -e "$build/out/$f" ] || fail "$f was not built"
done
# It runs from its copy in the demo folder, which holds the settings it saves.
[ -e "$tmp/work/program/TLVerify.INI" ] || fail "the wizard does not run from its copy in the demo folder"
cmp -s "$build/out/TLVerify.INI" "$tmp/work/program/TLVerify.INI" || fail "the copied settings differ from the built ones"
# The bench comes up on the same display and opens its simulated calibrator (the driver's power-up
# takes a few seconds of real time).
wait_for "the bench's calibrator" grep -qxF "tlverify-bench: Калибратор SIM0001 подключён. Сигнал не подаётся." \
  "$tmp/work/bench.txt"
ps -s "$demo_pid" -o args= | grep -q "tlverify-bench .*--transducer 3 " || fail "the bench did not get the transducer type"
# The wizard is still up once its window exists.
kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended"

if [ "$mode" = screen ]; then
  wizard=$(xdotool search --sync --onlyvisible --name "^Мастер поверки" | head -n 1)
  stand=$(xdotool search --sync --onlyvisible --name "^Испытательный стенд \(имитация\)$" | head -n 1)
  [ -n "$wizard" ] && [ -n "$stand" ] || fail "the wizard's or the bench's window is not on the screen"
  eval "$(xdotool getwindowgeometry --shell "$wizard" | sed 's/^/W_/')"
  eval "$(xdotool getwindowgeometry --shell "$stand" | sed 's/^/B_/')"
  # The whole bench on the screen; side by side, the bench to the right of the wizard, where the
  # screen has room for the bench (480 pixels at the least) there.
  sw=${size%x*} sh=${size#*x}
  [ "$B_X" -ge 0 ] && [ "$B_Y" -ge 0 ] && [ $((B_X + B_WIDTH)) -le "$sw" ] && [ $((B_Y + B_HEIGHT)) -le "$sh" ] ||
    fail "the bench (${B_WIDTH}x${B_HEIGHT}+${B_X}+${B_Y}) runs past the ${size} screen"
  if [ $((sw - W_X - W_WIDTH)) -ge 492 ]; then
    [ "$B_X" -ge $((W_X + W_WIDTH)) ] || fail "the bench (x $B_X) covers the wizard (x $W_X, width $W_WIDTH)"
  fi
  # The bench with its frame (left, right, top, bottom) where a window manager draws one.
  read -r fl fr ft fb < <(xprop -id "$stand" -notype _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/^[^=]*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p') || true
  [ -n "${fb:-}" ] || fl=0 fr=0 ft=0 fb=0
  bx0=$((B_X - fl)) by0=$((B_Y - ft)) bx1=$((B_X + B_WIDTH + fr)) by1=$((B_Y + B_HEIGHT + fb))
  # The wizard's buttons "Далее >" and "Отмена" (their places in its window) stay in sight; its
  # help text (the panel at its right) as well where the screen has room for the wizard and the
  # narrowest bench side by side.
  areas=("Далее >:768:596:850:624" "Отмена:870:596:952:624")
  read -r wl wr _ < <(xprop -id "$wizard" -notype _NET_FRAME_EXTENTS 2>/dev/null |
    sed -n 's/^[^=]*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3/p') || true
  [ -n "${wr:-}" ] || wl=0 wr=0
  [ $((wl + W_WIDTH + wr + 12 + fl + 480 + fr)) -gt "$sw" ] || areas+=("the help text:760:0:960:580")
  for button in "${areas[@]}"; do
    IFS=: read -r name x0 y0 x1 y1 <<< "$button"
    x0=$((W_X + x0)) y0=$((W_Y + y0)) x1=$((W_X + x1)) y1=$((W_Y + y1))
    if [ "$bx0" -lt "$x1" ] && [ "$x0" -lt "$bx1" ] && [ "$by0" -lt "$y1" ] && [ "$y0" -lt "$by1" ]; then
      fail "the bench (${bx0},${by0}-${bx1},${by1} with its frame) covers \"$name\" (${x0},${y0}-${x1},${y1}) of the wizard at ${W_WIDTH}x${W_HEIGHT}+${W_X}+${W_Y}"
    fi
  done
  if [ -n "$wm" ]; then
    # A click on the wizard (its heading, clear of the bench) raises it, and the bench stays
    # above it: where they overlap, the bench's "Подать сигнал" stays in sight.
    xdotool mousemove $((W_X + 120)) $((W_Y + 40)) click 1
    above() {
      local order w b
      order=$(xprop -root -notype _NET_CLIENT_LIST_STACKING 2>/dev/null | sed 's/^[^#]*#//; s/,/ /g')
      w=$(echo "$order" | tr ' ' '\n' | grep -n -x "$(printf '0x%x' "$wizard")" | cut -d: -f1)
      b=$(echo "$order" | tr ' ' '\n' | grep -n -x "$(printf '0x%x' "$stand")" | cut -d: -f1)
      [ -n "$w" ] && [ -n "$b" ] && [ "$b" -gt "$w" ] &&
        [ "$(xprop -root -notype _NET_ACTIVE_WINDOW | sed 's/.*# *//')" = "$(printf '0x%x' "$wizard")" ]
    }
    wait_for "the bench above the wizard after a click on the wizard" above
  fi
  mkdir -p "$build/artifacts"
  shot=$build/artifacts/bench-beside-wizard.png
  [ -z "${4:-}" ] || shot=$build/artifacts/bench-beside-wizard-$size.png
  [ -z "$wm" ] || shot=${shot%.png}-$wm.png
  # Both windows have painted once the screen shows more than a few colours.
  painted() { import -window root "$shot" && [ "$(convert "$shot" -format %k info:)" -gt 16 ]; }
  wait_for "picture of both windows" painted
fi
echo "run-demo: recorder on $dev, wizard and bench up"
if [ "$mode" != screen ]; then
  # Ended as by an interrupt of its terminal: the Xvfb it started leaves nothing behind, neither
  # in the temporary folder nor in the demo folder.
  watch_pid=
  kill -TERM -- "-$demo_pid"
  wait "$demo_pid" 2>/dev/null || true
  gone() { ! pgrep -g "$demo_pid" >/dev/null; }
  wait_for "the end of the demo's processes" gone
  left=$(ls -A "$tmp/tmpdir"; ls -A "$tmp/work" | grep -i xvfb || true)
  [ -z "$left" ] || fail "the ended demo left: $left"
  echo "run-demo: an interrupt leaves nothing of its display behind"
fi
