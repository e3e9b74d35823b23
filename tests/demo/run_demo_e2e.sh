#!/usr/bin/env bash
# Runs scripts/run-demo without a display (it then starts the wizard under xvfb-run) against this
# build folder, waits until the simulated recorder is on a pseudo-terminal and the wizard has built
# its main window (its trace lines reach a private trace viewer), then ends the demo's process group.
set -euo pipefail
root=$1
build=$2
tmp=$(mktemp -d /tmp/tlv-demo-e2e-XXXXXX)
demo_pid=
viewer_pid=
finish() {
  [ -n "$demo_pid" ] && kill -TERM -- "-$demo_pid" 2>/dev/null || true
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
fail() {
  echo "FAILED: $*"
  echo "--- run-demo output"; cat "$tmp/demo.txt" 2>/dev/null || true
  echo "--- trace viewer"; head -n 40 "$tmp/trace.txt" 2>/dev/null || true
  exit 1
}

mkdir -m 700 "$tmp/run"
# The report templates come from run-demo's own build, as on a fresh build folder.
templates="TPL_U_F_Ph.rtf TPL_ProvalPerenapr.rtf TPL_I_Ph.rtf TPL_HeaderPrime.rtf TPL_HeaderSecond.rtf"
for f in $templates; do rm -f "$build/out/$f"; done
export XDG_RUNTIME_DIR=$tmp/run
unset DISPLAY WAYLAND_DISPLAY
"$build/out/debugconsole" > "$tmp/trace.txt" 2>&1 &
viewer_pid=$!
# Its own process group, so that ending it ends the recorder, Xvfb and the wizard as well.
TLV_NO_DEPS=1 TLV_BUILD_DIR="$build" TLV_JOBS=2 TLV_DEMO_DIR="$tmp/work" TLV_SIM_LINK="tlv-demo-e2e-$$" \
  setsid bash "$root/scripts/run-demo" > "$tmp/demo.txt" 2>&1 &
demo_pid=$!

# Watchdog only: the start takes seconds; a loaded machine may need more, a hang never ends.
for _ in $(seq 1200); do
  grep -q "TForm1::FormCreate" "$tmp/trace.txt" 2>/dev/null && break
  kill -0 "$demo_pid" 2>/dev/null || fail "run-demo ended before the wizard came up"
  sleep 0.1
done
grep -q "TForm1::FormCreate" "$tmp/trace.txt" || fail "the wizard never built its main window"
grep -q "^Simulated recorder on /dev/pts/[0-9]* (COM1)$" "$tmp/demo.txt" || fail "no simulated recorder on COM1"
dev=$(sed -n 's/^Simulated recorder on \(.*\) (COM1)$/\1/p' "$tmp/demo.txt")
[ -c "$dev" ] || fail "$dev is no terminal device"
for f in TLVerify tlverify-recorder-sim libsgxdrv.so TLVerify.INI $templates; do
  [ -e "$build/out/$f" ] || fail "$f was not built"
done
# It runs from its copy in the demo folder, which holds the settings it saves.
[ -e "$tmp/work/program/TLVerify.INI" ] || fail "the wizard does not run from its copy in the demo folder"
cmp -s "$build/out/TLVerify.INI" "$tmp/work/program/TLVerify.INI" || fail "the copied settings differ from the built ones"
# The wizard is still up once its window exists.
kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended"
echo "run-demo: recorder on $dev, wizard up"
