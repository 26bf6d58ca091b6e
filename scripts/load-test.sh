#!/usr/bin/env bash
# The suite on a machine that is busy four times over: from a clean clone of this repository's
# current commit in a temporary folder, ./test.sh three times in a row and the sanitizer suite
# once (the dev preset under Xvfb, as .ci/run runs it), while stress-ng keeps every core busy
# four times over with memory traffic besides. Prints each run's result and time at the end;
# exits 0 only when all four passed. stress-ng is stopped however the script ends.
#
#   scripts/load-test.sh [--keep]    # --keep leaves the clone (its path is printed)
set -uo pipefail

keep=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
  esac
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel) || exit 2
command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestal-load.XXXXXX")
stress_pid=""
stop_stress() {
  if [ -n "$stress_pid" ]; then
    # stress-ng ends its workers when it is asked to end; the wait reaps it.
    kill -TERM "$stress_pid" 2>/dev/null
    wait "$stress_pid" 2>/dev/null
    stress_pid=""
  fi
}
finish() {
  stop_stress
  if [ "$keep" = 1 ]; then echo "clone kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "== cloning $(git -C "$repo" rev-parse --short HEAD) into $work/kestal"
git clone --quiet --no-hardlinks "$repo" "$work/kestal" || exit 2
cd "$work/kestal" || exit 2

cores=$(nproc)
echo "== stress-ng --cpu $((4 * cores)) --vm 4 --vm-bytes 2G"
# --timeout only so that a script killed outright (SIGKILL, no trap runs) leaves no stress-ng
# running for long.
stress-ng --cpu $((4 * cores)) --vm 4 --vm-bytes 2G --timeout 4h >"$work/stress-ng.log" 2>&1 &
stress_pid=$!
sleep 5
if ! kill -0 "$stress_pid" 2>/dev/null; then
  echo "stress-ng did not start:" >&2
  cat "$work/stress-ng.log" >&2
  exit 2
fi

names=() results=() times=()
# Runs "$@" with its output in $work/<name>.log, and keeps its result and time.
step() {
  local name=$1
  shift
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  local start=$SECONDS
  "$@" >"$work/$name.log" 2>&1
  local rc=$?
  names+=("$name")
  times+=($((SECONDS - start)))
  if [ "$rc" = 0 ]; then results+=(pass); else results+=("FAIL ($rc)"); tail -n 40 "$work/$name.log"; fi
}

dev_suite() {
  cmake --preset dev >/dev/null &&
    cmake --build build/dev -j "$cores" &&
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --preset dev -j "$cores"
}

step test.sh-1 ./test.sh
step test.sh-2 ./test.sh
step test.sh-3 ./test.sh
step dev-suite dev_suite
load=$(cut -d' ' -f1-3 /proc/loadavg)
stop_stress

echo
echo "== under stress-ng --cpu $((4 * cores)) --vm 4 --vm-bytes 2G on $cores cores (load average at the end $load)"
failed=0
for i in "${!names[@]}"; do
  printf '  %-10s %-10s %5d s\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
  [ "${results[$i]}" = pass ] || failed=1
done
if [ "$failed" = 0 ]; then
  echo "PASS: all four runs passed under load"
else
  echo "FAIL: see the logs in $work (kept)"
  keep=1
fi
exit "$failed"
