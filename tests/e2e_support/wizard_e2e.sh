# Sourced by the end-to-end scripts that run the wizard as its own process on an X display of their
# own against the simulated recorder, and walk it with real mouse clicks.
#   wizard_e2e_display SCRIPT ARGS...   first thing: runs the script again under xvfb-run (once)
#   wizard_e2e_setup OUT_DIR NAME       a temporary folder $tmp (removed at exit with what the
#                                       script started), the program copied from OUT_DIR into
#                                       $tmp/program, the working folder $tmp/work, the simulated
#                                       recorder started (its pseudo-terminal in $tmp/sim.txt)
#   wizard_e2e_start [NAME=VALUE...]    starts the wizard on that recorder in $tmp/work, with the
#                                       environment given; wait_for then watches it
#   wizard_e2e_connect                  waits for the main window and walks past the kind page and
#                                       the COM page, which reads the recorder
#   wizard_e2e_signal SIGNAL            sends the signal; fails unless the wizard ends with code 0
#                                       (a watchdog of two minutes catches one that does not end)
#   windows N, click X Y, next_page     at least N windows of the wizard on the screen; a click; "Далее >"
#   next_shown [WHAT]                   "Далее >", then waits until the next page is on the screen
#   mark, shown WHAT [AREA]             see screen.sh; $page is the area of the main window's page
#   fail MESSAGE                        reports the message, the recorder's and the wizard's output
#                                       and the working folder's files, and exits
wizard_e2e_display() {
  if [ -z "${TLV_WIZARD_E2E_DISPLAY:-}" ]; then
    # Scripts started side by side look for a free display from different numbers, so two
    # seldom start their X servers on the same one at once.
    # The server stays as it is when its last client goes (-noreset): otherwise a short client
    # (xdotool, xprop) that ends just as the program connects resets it under that connection.
    TLV_WIZARD_E2E_DISPLAY=1 exec xvfb-run -n $((100 + RANDOM % 800)) -a -s "-noreset -screen 0 1280x900x24" bash "$@"
  fi
}

sim_pid=
wiz_pid=
wizard_e2e_finish() {
  [ -n "$wiz_pid" ] && kill -KILL "$wiz_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}

fail() {
  echo "FAILED: $*"
  echo "--- recorder"; tail -n 20 "$tmp/sim.log" 2>/dev/null || true
  echo "--- wizard"; cat "$tmp/wizard.txt" 2>/dev/null || true
  echo "--- files"; (cd "$tmp/work" && find . -type f -printf '%p %s\n') 2>/dev/null || true
  exit 1
}

. "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
. "$(dirname "${BASH_SOURCE[0]}")/screen.sh"

# The main window opens at the screen's corner (no window manager); its buttons sit where its
# layout puts them.
windows() { [ "$(xdotool search --onlyvisible --name "^Мастер поверки" 2>/dev/null | wc -l)" -ge "$1" ]; }
click() { xdotool mousemove "$1" "$2" click 1; }
next_page() { click 808 609; }
# The main window's page: its title, body and help, not its row of buttons (which the mouse lights).
page=960x575+0+0
next_shown() {
  mark
  next_page
  shown "${1:-the next page}" "$page"
}

wizard_e2e_setup() {
  local out=$1
  tmp=$(mktemp -d "/tmp/tlv-$2-XXXXXX")
  trap wizard_e2e_finish EXIT
  mkdir -m 700 "$tmp/run" "$tmp/program" "$tmp/work"
  export XDG_RUNTIME_DIR=$tmp/run
  cp "$out/TLVerify" "$out/libsgxdrv.so" "$out/TLVerify.INI" "$out"/TPL_*.rtf "$tmp/program/"
  "$out/tlverify-recorder-sim" --fast 10 --log > "$tmp/sim.txt" 2> "$tmp/sim.log" &
  sim_pid=$!
  wait_for "simulated recorder" grep -q "^/dev/" "$tmp/sim.txt"
}

wizard_e2e_start() {
  mark                                                   # the screen without the wizard
  (cd "$tmp/work" && exec env TLVERIFY_COM1="$(head -n 1 "$tmp/sim.txt")" QT_QPA_PLATFORM=xcb "$@" \
    "$tmp/program/TLVerify") > "$tmp/wizard.txt" 2>&1 &
  wiz_pid=$!
  watch_pid=$wiz_pid
  watch_name="the wizard"
}

wizard_e2e_connect() {
  wait_for "main window" windows 1
  shown "the main window"
  next_shown "the COM page"                              # the kind page
  mark
  next_page                                              # the COM page reads the recorder
  wait_for "recorder's self-test" grep -q " rtest " "$tmp/sim.log"
  # Its progress window gone, the recorder's information page follows.
  alone() { [ "$(xdotool search --onlyvisible --name "^Мастер поверки" 2>/dev/null | wc -l)" -eq 1 ]; }
  wait_for "the end of the recorder's reading" alone
  shown "the recorder's information page" "$page"
}

wizard_e2e_signal() {
  local sig=$1 code=0
  watch_pid=
  kill -"$sig" "$wiz_pid"
  ended() { ! kill -0 "$wiz_pid" 2>/dev/null; }
  wait_for "the wizard's end after SIG$sig" ended
  wait "$wiz_pid" || code=$?
  wiz_pid=
  [ "$code" = 0 ] || fail "exit code $code"
}
