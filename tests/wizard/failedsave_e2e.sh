#!/usr/bin/env bash
# A settings save that fails, or has nothing to write, when the technician ends the wizard with
# "Отмена": the wizard runs as its own process on an X display from a copy of the build's program
# folder, and the input is real.
#   failedsave_e2e.sh OUT_DIR [change|unchanged|fsize] [SCREENSHOT]
#     change     the settings file has no write permission and the technician first picks the
#                other verification kind on the first page: the failed save comes up as one box
#                over the window, Enter closes it, the wizard then ends with code 0 without a
#                further box
#     unchanged  nothing is changed, and the program folder is read-only as well: the wizard ends
#                with code 0 and no box, the pages writing back what the file holds
#     fsize      the wizard runs under a file-size limit (prlimit --fsize) a little above the
#                file's size and below what the save writes (the file lacks a key the pages write),
#                as a quota allows; SIGXFSZ keeps its default action, so a write that met the limit
#                would end the wizard. One box, as with "change".
# Either way the settings file is as it was, byte for byte, with nothing left beside it.
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
mode=${2:-change}
shot=${3:-}
wizard_e2e_setup "$1" failedsave-e2e
trap 'chmod 0755 "$tmp/program" 2>/dev/null; wizard_e2e_finish' EXIT
ini=$tmp/program/TLVerify.INI
limit=()
if [ "$mode" = fsize ]; then
  # The report page writes its key back, so the save grows the file past the limit.
  sed -i '/^ProtocolNumber=/d' "$ini"
  limit=(prlimit --fsize=$(($(stat -c %s "$ini") + 1)))
else
  chmod 0444 "$ini"
fi
cp "$ini" "$tmp/before.INI"
[ "$mode" != unchanged ] || chmod 0555 "$tmp/program"
names_before=$(ls -a "$tmp/program")
wizard_e2e_start "${limit[@]}"
wait_for "main window" windows 1
shown "the main window"
if [ "$mode" = change ]; then
  # The kind the file does not hold, through the kind page's list and the keyboard.
  key=Down
  tr -d '\r' < "$tmp/before.INI" | grep -qx "PoverkaType=1" && key=Up
  click 120 158                                          # the list "Вид поверки"
  shown "the list of kinds"
  xdotool key "$key" Return
  shown "the other kind" "$page"
fi
click 910 609                                            # "Отмена" on the first page
ended() { ! kill -0 "$wiz_pid" 2>/dev/null; }
if [ "$mode" != unchanged ]; then
  wait_for "the box of the failed save" windows 2
  shown "the box of the failed save"
  [ -z "$shot" ] || cp "$screen_last" "$shot"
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
cmp -s "$tmp/before.INI" "$ini" || fail "the settings file was changed"
[ "$(ls -a "$tmp/program")" = "$names_before" ] || fail "files were left beside the settings file: $(ls -a "$tmp/program")"
echo "Отмена ($mode): exit 0, the file kept, nothing left beside it"
