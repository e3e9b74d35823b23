#!/usr/bin/env bash
# scratch-tmp.sh PROGRAM [ARGS...]: runs PROGRAM with a temporary folder of its own as TMPDIR and
# removes that folder with what it holds once PROGRAM has ended, however it ended (a failed
# assertion, a crash, a signal). The tests over the emulated USB bus need it: their testbed (a
# umockdev.XXXXXX folder in the temporary directory) lives as long as the process and is never
# removed by the process itself. PROGRAM's exit status is the script's. The folder lies in the
# temporary directory, not in /dev/shm as the fuzz runs' scratch folders do: with the testbed there,
# the emulation now and then keeps a closed device node's descriptor open past the tests' bound.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tlv-usb-XXXXXX") || { echo "scratch-tmp.sh: no scratch folder" >&2; exit 1; }
child=
cleanup() { rm -rf -- "$scratch"; }
stop() {
  # Passed on to the program; the folder goes once the program has gone.
  [ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child"
  cleanup
  exit 143
}
trap cleanup EXIT
trap stop TERM INT HUP
TMPDIR=$scratch "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
