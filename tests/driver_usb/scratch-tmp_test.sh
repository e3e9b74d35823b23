#!/usr/bin/env bash
# scratch-tmp.sh leaves nothing in the temporary directory, however its program ends: a normal
# exit, a failure, a crash (SIGSEGV, SIGABRT), SIGKILL, and the wrapper itself being stopped; the
# program sees the scratch folder as TMPDIR and its exit status is passed on.
set -u
wrapper=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/tlv-usb-test-XXXXXX") || exit 1
trap 'rm -rf -- "$base"' EXIT
failed=0
check() {  # check WHAT EXPECTED-STATUS COMMAND...
  local what=$1 expected=$2
  shift 2
  TMPDIR=$base "$wrapper" "$@"
  local status=$?
  if [ "$status" != "$expected" ]; then echo "$what: status $status, expected $expected"; failed=1; fi
  if [ -n "$(ls -A "$base")" ]; then echo "$what: left $(ls -A "$base")"; failed=1; rm -rf -- "${base:?}"/*; fi
}
# Each program makes a testbed-like folder in its TMPDIR first, as umockdev does.
make='case "$TMPDIR" in "'"$base"'"/tlv-usb-*) mkdir "$TMPDIR/umockdev.abc123" && touch "$TMPDIR/umockdev.abc123/dev" ;; *) exit 99 ;; esac'
check "exit 0" 0 sh -c "$make; exit 0"
check "exit 1" 1 sh -c "$make; exit 1"
check "SIGSEGV" 139 sh -c "$make; kill -SEGV \$\$"
check "SIGABRT" 134 sh -c "$make; kill -ABRT \$\$"
check "SIGKILL" 137 sh -c "$make; kill -KILL \$\$"

# The wrapper stopped while its program runs.
TMPDIR=$base "$wrapper" sh -c "$make; touch \"$base/started\"; exec sleep 30" &
pid=$!
while [ ! -e "$base/started" ]; do sleep 0.05; done
kill -TERM "$pid"
wait "$pid"
status=$?
rm -f -- "$base/started"
if [ "$status" != 143 ]; then echo "stopped: status $status, expected 143"; failed=1; fi
if [ -n "$(ls -A "$base")" ]; then echo "stopped: left $(ls -A "$base")"; failed=1; fi
exit "$failed"
