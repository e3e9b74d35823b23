#!/usr/bin/env bash
# scratch-run.sh [--tmpdir] HARNESS [ARGS...]: runs a fuzz harness with a scratch folder of its own,
# named to it in TLV_FUZZ_SCRATCH, and removes that folder with what it holds once the harness has
# ended, however it ended (a crash, a sanitizer report, libFuzzer's time-out or _exit, a signal).
# The harness's exit status is the script's.
# With --tmpdir the folder is made in the temporary directory and is the program's TMPDIR as well:
# the tests over the emulated USB bus run so, since their testbed (a umockdev.XXXXXX folder in the
# temporary directory) lives as long as the process and is never removed by the process itself.
# Their folder is not in /dev/shm: with the testbed there, the emulation now and then keeps a
# closed device node's descriptor open past the tests' bound.
set -u
tmpdir=
if [ "${1:-}" = --tmpdir ]; then tmpdir=1; shift; fi
name=$(basename "$1")
base=/tmp
if [ -n "$tmpdir" ]; then
  base=${TMPDIR:-/tmp}
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  base=/dev/shm
fi
scratch=$(mktemp -d "$base/tlv-fuzz-$name-XXXXXX") || { echo "scratch-run.sh: no scratch folder" >&2; exit 1; }
child=
cleanup() { rm -rf -- "$scratch"; }
stop() {
  # Passed on to the harness; the folder goes once the harness has gone.
  [ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child"
  cleanup
  exit 143
}
trap cleanup EXIT
trap stop TERM INT HUP
vars=(TLV_FUZZ_SCRATCH="$scratch")
[ -z "$tmpdir" ] || vars+=(TMPDIR="$scratch")
env "${vars[@]}" "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
