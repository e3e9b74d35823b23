#!/usr/bin/env bash
# The end of the session while a measurement prompt is open, as it happens to the technician: the
# wizard runs as its own process on an X display against the simulated recorder, is walked with
# real mouse clicks to the voltage page, "Измерить" opens the prompt "Подайте на входы
# испытательный сигнал", and SIGTERM arrives. The wizard exits with code 0, no measurement starts
# (the simulated recorder never has its clock set), and its settings file holds the pages.
# With "cell" the wizard is walked to the header page instead (the header the only stage), a cell
# of its equipment grid is clicked and typed into, without Enter, when the signal arrives: the
# typed text is in the settings file as well. With "readonly" the same walk goes on with a
# settings file without write permission: the file stays as it was, and the failed save is written
# to the standard error with the file's path and the reason.
#   quit_e2e.sh OUT_DIR [SIGNAL] [prompt|cell|readonly]
set -euo pipefail
. "$(dirname "$0")/../e2e_support/wizard_e2e.sh"
wizard_e2e_display "$0" "$@"
out=$1
sig=${2:-TERM}
where=${3:-prompt}
wizard_e2e_setup "$out" quit-e2e
if [ "$where" != prompt ]; then
  sed -i 's/^\(Stage_U\|Stage_I\|Stage_ProvalPerenapr\)=1/\1=0/' "$tmp/program/TLVerify.INI"
fi
if [ "$where" != readonly ]; then
  # The report page's key comes back only through the page's own save.
  sed -i '/^ProtocolNumber=/d' "$tmp/program/TLVerify.INI"
else
  chmod 0444 "$tmp/program/TLVerify.INI"
  cp "$tmp/program/TLVerify.INI" "$tmp/before.INI"
fi
wizard_e2e_start
wizard_e2e_connect                                       # on the recorder's information page
next_shown "the stages page"                             # the recorder's information
if [ "$where" != prompt ]; then
  next_shown "the header page"                           # the stages: the header page follows
  click 300 402                                          # the equipment grid, row 2, column 1
  shown "the chosen cell" "$page"
  xdotool type --delay 50 PENDING2
  shown "the typed text" "$page"
else
  next_shown "the voltage page"                          # the stages, the voltage stage ticked
  click 100 187                                          # the first test signal
  shown "the chosen signal" "$page"
  click 50 131                                           # "Измерить"
  # The progress window and the prompt above it.
  wait_for "measurement prompt" windows 3
  shown "the measurement prompt"
fi
wizard_e2e_signal "$sig"
if [ "$where" = readonly ]; then
  cmp -s "$tmp/before.INI" "$tmp/program/TLVerify.INI" || fail "the settings file without write permission was changed"
  grep -qF "Настройки не сохранены в файл" "$tmp/wizard.txt" || fail "the failed save was not told"
  grep -qxF "$tmp/program/TLVerify.INI" "$tmp/wizard.txt" || fail "the failed save did not name the file"
  grep -qF "Отказано в доступе" "$tmp/wizard.txt" || fail "the failed save did not give the reason"
  echo "quit with a settings file without write permission (SIG$sig): exit 0, the file kept, the failure told"
  exit 0
fi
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
