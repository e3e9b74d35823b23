#!/usr/bin/env bash
# A save that fails when the technician ends the wizard with "Отмена": the wizard runs as its own
# process on an X display, the click is a real one, the failed save comes up as one box over the
# window, Enter closes it, the wizard then ends with code 0 without a further box, and the settings
# file is as it was, with nothing left beside it.
#   readonly: the settings file has no write permission;
#   fsize:    the wizard runs under a file-size limit (prlimit --fsize) a little below what the
#             save writes and above the file's size, as a quota allows; SIGXFSZ keeps its default
#             action, so a write that met the limit would end the wizard.
#   failedsave_e2e.sh OUT_DIR [readonly|fsize] [SCREENSHOT]
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
how=${2:-readonly}
shot=${3:-}
wizard_e2e_setup "$1" failedsave-e2e
ini=$tmp/program/TLVerify.INI
limit=()
if [ "$how" = fsize ]; then
  # The pages write keys the shipped file lacks, so the save grows the file past the limit.
  size=$(stat -c %s "$ini")
  limit=(prlimit --fsize=$((size + 1)))
else
  chmod 0444 "$ini"
fi
cp "$ini" "$tmp/before.INI"
names_before=$(ls -a "$tmp/program")
wizard_e2e_start "${limit[@]}"
wait_for "main window" windows 1
sleep 1
click 910 609                                            # "Отмена" on the first page
wait_for "the box of the failed save" windows 2
sleep 0.5
[ -n "$shot" ] && import -window root "$shot"
xdotool key Return
watch_pid=
ended() { ! kill -0 "$wiz_pid" 2>/dev/null; }
wait_for "the wizard's end" ended
code=0
wait "$wiz_pid" || code=$?
wiz_pid=
[ "$code" = 0 ] || fail "exit code $code"
cmp -s "$tmp/before.INI" "$ini" || fail "the settings file was changed"
[ "$(ls -a "$tmp/program")" = "$names_before" ] || fail "files were left beside the settings file: $(ls -a "$tmp/program")"
echo "Отмена with a save that fails ($how): one box, exit 0, the file kept, nothing left beside it"
