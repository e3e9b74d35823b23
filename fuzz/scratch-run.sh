#!/usr/bin/env bash
# scratch-run.sh HARNESS [ARGS...]: runs a fuzz harness with a scratch folder of its own, named to
# it in TLV_FUZZ_SCRATCH, and removes that folder with what it holds once the harness has ended,
# however it ended (a crash, a sanitizer report, libFuzzer's time-out or _exit, a signal). The
# harness's exit status is the script's.
set -u
name=$(basename "$1")
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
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
TLV_FUZZ_SCRATCH=$scratch "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
