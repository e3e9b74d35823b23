#!/usr/bin/env bash
# A settings file without write permission when the technician ends the wizard with "Отмена": the
# wizard runs as its own process on an X display, the click is a real one, the failed save comes
# up as one box over the window, Enter closes it, the wizard then ends with code 0 without a
# further box, and the settings file is as it was.
#   failedsave_e2e.sh OUT_DIR
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
wizard_e2e_setup "$1" failedsave-e2e
chmod 0444 "$tmp/program/TLVerify.INI"
cp "$tmp/program/TLVerify.INI" "$tmp/before.INI"
wizard_e2e_start
wait_for "main window" windows 1
sleep 1
click 910 609                                            # "Отмена" on the first page
wait_for "the box of the failed save" windows 2
sleep 0.5
xdotool key Return
watch_pid=
ended() { ! kill -0 "$wiz_pid" 2>/dev/null; }
wait_for "the wizard's end" ended
code=0
wait "$wiz_pid" || code=$?
wiz_pid=
[ "$code" = 0 ] || fail "exit code $code"
cmp -s "$tmp/before.INI" "$tmp/program/TLVerify.INI" || fail "the settings file without write permission was changed"
echo "Отмена with a settings file without write permission: one box, exit 0, the file kept"
