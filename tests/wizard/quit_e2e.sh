#!/usr/bin/env bash
# The end of the session while a measurement prompt is open, as it happens to the technician: the
# wizard runs as its own process on an X display against the simulated recorder, is walked with
# real mouse clicks to the voltage page, "Измерить" opens the prompt "Подайте на входы
# испытательный сигнал", and SIGTERM arrives. The wizard exits with code 0, no measurement starts
# (the simulated recorder never has its clock set), and its settings file holds the pages.
# With "cell" the wizard is walked to the header page instead (the header the only stage), a cell
# of its equipment grid is clicked and typed into, without Enter, when the signal arrives: the
# typed text is in the settings file as well.
#   quit_e2e.sh OUT_DIR [SIGNAL] [prompt|cell]
set -euo pipefail
out=$1
sig=${2:-TERM}
where=${3:-prompt}
if [ -z "${TLV_QUIT_E2E_DISPLAY:-}" ]; then
  TLV_QUIT_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" "$@"
fi
tmp=$(mktemp -d /tmp/tlv-quit-e2e-XXXXXX)
sim_pid=
wiz_pid=
finish() {
  [ -n "$wiz_pid" ] && kill -KILL "$wiz_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAILED: $*"
  echo "--- recorder"; tail -n 20 "$tmp/sim.log" 2>/dev/null || true
  echo "--- wizard"; cat "$tmp/wizard.txt" 2>/dev/null || true
  exit 1
}
. "$(dirname "$0")/../e2e_support/wait_for.sh"
# At least N windows of the wizard on the screen.
windows() { [ "$(xdotool search --onlyvisible --name "^Мастер поверки" 2>/dev/null | wc -l)" -ge "$1" ]; }
# The main window opens at the screen's corner (no window manager); its buttons sit where its
# layout puts them.
click() { xdotool mousemove "$1" "$2" click 1; }
next_page() { click 808 609; }

mkdir -m 700 "$tmp/run" "$tmp/program" "$tmp/work"
export XDG_RUNTIME_DIR=$tmp/run
cp "$out/TLVerify" "$out/libsgxdrv.so" "$out/TLVerify.INI" "$out"/TPL_*.rtf "$tmp/program/"
if [ "$where" = cell ]; then
  sed -i 's/^\(Stage_U\|Stage_I\|Stage_ProvalPerenapr\)=1/\1=0/' "$tmp/program/TLVerify.INI"
fi
"$out/tlverify-recorder-sim" --fast 10 --log > "$tmp/sim.txt" 2> "$tmp/sim.log" &
sim_pid=$!
wait_for "simulated recorder" grep -q "^/dev/" "$tmp/sim.txt"
(cd "$tmp/work" && TLVERIFY_COM1=$(head -n 1 "$tmp/sim.txt") QT_QPA_PLATFORM=xcb exec "$tmp/program/TLVerify") \
  > "$tmp/wizard.txt" 2>&1 &
wiz_pid=$!
watch_pid=$wiz_pid
watch_name="the wizard"
wait_for "main window" windows 1
sleep 1
next_page                                                # the kind page
sleep 1
next_page                                                # the COM page reads the recorder
wait_for "recorder's self-test" grep -q " rtest " "$tmp/sim.log"
sleep 1
next_page                                                # the recorder's information
sleep 1
if [ "$where" = cell ]; then
  next_page                                              # the stages: the header page follows
  sleep 1
  click 300 402                                          # the equipment grid, row 2, column 1
  sleep 0.5
  xdotool type --delay 50 PENDING2
  sleep 0.5
else
  next_page                                              # the stages, the voltage stage ticked
  sleep 1
  click 100 187                                          # the first test signal
  sleep 0.5
  click 50 131                                           # "Измерить"
  # The progress window and the prompt above it.
  wait_for "measurement prompt" windows 3
  sleep 0.5
fi
watch_pid=
kill -"$sig" "$wiz_pid"
for _ in $(seq 200); do
  kill -0 "$wiz_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$wiz_pid" 2>/dev/null && fail "the wizard still runs 20 s after SIG$sig"
code=0
wait "$wiz_pid" || code=$?
wiz_pid=
[ "$code" = 0 ] || fail "exit code $code"
grep -q " ltime " "$tmp/sim.log" && fail "a measurement started: the recorder's clock was set"
# The pages were saved: the recorder page's transducer numbers and the report page's fields.
ini=$(tr -d '\r' < "$tmp/program/TLVerify.INI")
grep -q "^2_1=100001$" <<< "$ini" || fail "the settings file lacks the recorder page"
grep -q "^ProtocolNumber=" <<< "$ini" || fail "the settings file lacks the report page"
if [ "$where" = cell ]; then
  grep -q "^2_1=PENDING2$" <<< "$ini" || fail "the settings file lacks the text typed into the open cell"
  echo "quit with a cell being edited (SIG$sig): exit 0, the typed text saved"
  exit 0
fi
echo "quit during a prompt (SIG$sig): exit 0, no measurement, pages saved"
