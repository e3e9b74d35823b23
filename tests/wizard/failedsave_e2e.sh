#!/usr/bin/env bash
# A settings file without write permission when the technician ends the wizard with "Отмена": the
# wizard runs as its own process on an X display from a copy of the build's program folder, and
# the input is real.
#   failedsave_e2e.sh OUT_DIR [change]
#                       the technician first picks the other verification kind on the first page:
#                       the failed save comes up as one box over the window, Enter closes it, the
#                       wizard then ends with code 0 without a further box
#   failedsave_e2e.sh OUT_DIR unchanged
#                       nothing is changed, and the program folder is read-only as well: the wizard
#                       ends with code 0 and no box, the pages writing back what the file holds
# Either way the settings file is as it was, byte for byte.
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
mode=${2:-change}
wizard_e2e_setup "$1" failedsave-e2e
trap 'chmod 0755 "$tmp/program" 2>/dev/null; wizard_e2e_finish' EXIT
chmod 0444 "$tmp/program/TLVerify.INI"
cp "$tmp/program/TLVerify.INI" "$tmp/before.INI"
[ "$mode" = change ] || chmod 0555 "$tmp/program"
wizard_e2e_start
wait_for "main window" windows 1
sleep 1
if [ "$mode" = change ]; then
  # The kind the file does not hold, through the kind page's list and the keyboard.
  key=Down
  tr -d '\r' < "$tmp/before.INI" | grep -qx "PoverkaType=1" && key=Up
  click 120 158                                          # the list "Вид поверки"
  sleep 0.5
  xdotool key "$key" Return
  sleep 0.5
fi
click 910 609                                            # "Отмена" on the first page
ended() { ! kill -0 "$wiz_pid" 2>/dev/null; }
if [ "$mode" = change ]; then
  wait_for "the box of the failed save" windows 2
  sleep 0.5
  xdotool key Return
else
  # The wizard ends by itself; a box would keep it waiting.
  box=
  boxed() { windows 2 && box=1; }
  watch_pid=
  wait_for "the wizard's end" eval 'ended || boxed'
  [ -z "$box" ] || fail "a box came up although nothing was changed: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ' ')"
fi
watch_pid=
wait_for "the wizard's end" ended
code=0
wait "$wiz_pid" || code=$?
wiz_pid=
[ "$code" = 0 ] || fail "exit code $code"
cmp -s "$tmp/before.INI" "$tmp/program/TLVerify.INI" || fail "the settings file without write permission was changed"
if [ "$mode" = change ]; then
  echo "Отмена after a change with a settings file without write permission: one box, exit 0, the file kept"
else
  echo "Отмена with nothing changed in a read-only program folder: no box, exit 0, the file kept"
fi
