#!/usr/bin/env bash
# scratch-run.sh removes a harness's scratch folder, with what the harness left in it, however the
# harness ends, and hands on its exit status. The harness here is a shell that fills the folder
# and ends as a crashing or timed-out fuzzer does. With --tmpdir the folder lies in the temporary
# directory given and is the harness's TMPDIR, and nothing is left in that directory.
set -u
here=$(cd "$(dirname "$0")" && pwd)
note=$(mktemp)
given=$(mktemp -d)
trap 'rm -f "$note"; rm -rf -- "$given"' EXIT
failed=0
#   how the harness ends         the status scratch-run.sh must end with
cases=(
  'exit 0'                       0
  'exit 77'                      77
  'kill -SEGV $$'                139
  'kill -ABRT $$'                134
  'kill -KILL $$'                137
)
for mode in '' --tmpdir; do
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    end=${cases[i]} want=${cases[i + 1]}
    : >"$note"
    # shellcheck disable=SC2016
    TMPDIR=$given bash "$here/scratch-run.sh" $mode bash -c \
      '[ -z "$2" ] || case "$TMPDIR" in "$3"/*) [ "$TMPDIR" = "$TLV_FUZZ_SCRATCH" ] ;; *) false ;; esac || exit 99
       echo "$TLV_FUZZ_SCRATCH" >"$1"; mkdir "$TLV_FUZZ_SCRATCH/inner"; echo x >"$TLV_FUZZ_SCRATCH/inner/f"; '"$end" \
      harness "$note" "$mode" "$given" 2>/dev/null
    got=$?
    dir=$(cat "$note")
    if [ -z "$dir" ]; then
      echo "FAILED ($mode $end): the harness got no scratch folder"; failed=1
    elif [ -e "$dir" ]; then
      echo "FAILED ($mode $end): $dir is left"; rm -rf -- "$dir"; failed=1
    fi
    [ "$got" = "$want" ] || { echo "FAILED ($mode $end): status $got, not $want"; failed=1; }
    [ -z "$(ls -A "$given")" ] || { echo "FAILED ($mode $end): left in the temporary directory: $(ls -A "$given")"; rm -rf -- "${given:?}"/*; failed=1; }
  done
done

# The run itself stopped (a test's time-out): the harness is stopped, then its folder removed.
: >"$note"
bash "$here/scratch-run.sh" bash -c 'echo "$TLV_FUZZ_SCRATCH" >"$1"; echo x >"$TLV_FUZZ_SCRATCH/f"; exec sleep 60' \
  harness "$note" 2>/dev/null &
run=$!
for _ in $(seq 100); do [ -s "$note" ] && break; sleep 0.1; done
kill -TERM "$run"
wait "$run"
dir=$(cat "$note")
if [ -z "$dir" ] || [ -e "$dir" ]; then
  echo "FAILED (the run stopped): scratch folder '$dir' is left or was never made"; failed=1
  [ -n "$dir" ] && rm -rf -- "$dir"
fi
exit "$failed"
