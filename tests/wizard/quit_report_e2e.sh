#!/usr/bin/env bash
# The end of the session during a report run, as it happens to the technician: the wizard runs as
# its own process on an X display against the simulated recorder, with every stage chosen, and is
# walked with real mouse clicks to the report page; a protocol number is typed and "Отчёт"
# pressed. The dips report of that protocol exists already, so after the first report the run
# asks whether to replace it, and SIGTERM arrives while it asks. The wizard exits with code 0; the
# first report is whole, the old dips report is unchanged, no further report was started (no file
# of it, not even an empty one, and no data file), and nothing else is left in the folder.
#   quit_report_e2e.sh OUT_DIR [SIGNAL]
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
out=$1
sig=${2:-TERM}
wizard_e2e_setup "$out" quit-report-e2e
# The simulated recorder's serial number 1234 and protocol 7731 name the report folder; the dips
# report of that protocol was made before.
folder=$tmp/work/Result/1234/7731
mkdir -p "$folder"
printf 'old report' > "$folder/Report_1234_7731_ProvalPerenapr.rtf"
# No program opens the reports here: the desktop's opener is not on the search path.
wizard_e2e_start PATH=/nonexistent
wizard_e2e_connect                                       # on the recorder's information page
# The recorder's information, the stages (all four chosen), the five measurement pages, the
# protocol header and the two insulation pages, up to the report page.
for _ in $(seq 11); do
  next_shown
done
click 242 129                                            # the protocol number
xdotool type 7731
xdotool key Tab
shown "the protocol number" "$page"
next_page                                                # "Отчёт"
# The progress window and the question above it whether to replace the dips report.
wait_for "question of the second report" windows 3
[ -s "$folder/Report_1234_7731_U_F_Ph.rtf" ] || fail "the first report was not written"
shown "the question of the second report"
wizard_e2e_signal "$sig"
report=$(tr -d '\r\n' < "$folder/Report_1234_7731_U_F_Ph.rtf")
[[ $report == "{\\rtf1"*"}" ]] || fail "the first report is not whole"
[ "$(cat "$folder/Report_1234_7731_ProvalPerenapr.rtf")" = "old report" ] || fail "the old dips report was changed"
left=$(cd "$folder" && ls -A | tr '\n' ' ')
[ "$left" = "Report_1234_7731_ProvalPerenapr.rtf Report_1234_7731_U_F_Ph.rtf " ] || fail "files in the report folder: $left"
[ -e "$tmp/work/DAT.txt" ] && fail "a data file was written after SIG$sig"
grep -q "^ProtocolNumber=7731" <(tr -d '\r' < "$tmp/program/TLVerify.INI") || fail "the settings file lacks the report page"
echo "quit during a report run (SIG$sig): exit 0, first report whole, old report kept, no further report started"
