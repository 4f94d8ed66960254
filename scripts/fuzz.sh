#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for a
# bounded time under AddressSanitizer and UBSan, printing how many inputs each
# ran. Any finding fails the run; the input that caused it is kept in
# build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# With TQ38_FUZZ_BUDGET=S and no seconds given, the targets share S seconds
# of the stage's time (CI's stage): they run as many at a time as there are
# cores, and each gets an even share of S times that many (at least 10 s).
# TQ38_FUZZ_BUILD_ONLY=1 only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."

secs="${1:-}"
shift || true
targets=("$@")

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ38_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
# Every target by default: the list that fuzz/CMakeLists.txt keeps, as the configure wrote it.
[ ${#targets[@]} -gt 0 ] || read -r -a targets < build-fuzz/fuzz/fuzz_targets.txt
jobs=$(nproc 2>/dev/null || echo 2)
# Targets at a time: one per core.
at_once=$jobs
[ "$at_once" -le ${#targets[@]} ] || at_once=${#targets[@]}
if [ -z "$secs" ]; then
  if [ -n "${TQ38_FUZZ_BUDGET:-}" ]; then
    # Rounds of at_once targets each, within the budget.
    rounds=$(((${#targets[@]} + at_once - 1) / at_once))
    secs=$((TQ38_FUZZ_BUDGET / rounds))
    [ "$secs" -ge 10 ] || secs=10
    echo "fuzz.sh: a budget of ${TQ38_FUZZ_BUDGET} s for ${#targets[@]} targets, $at_once at a time: $secs s each"
  else
    secs=60
  fi
fi

cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

[ "${TQ38_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# fuzz_one TARGET: runs it for secs seconds; its summary line goes to
# build-fuzz/TARGET.result, and the status is the run's.
fuzz_one() {
  local t=$1 work="build-fuzz/corpus/$1" findings="build-fuzz/findings/$1" log="build-fuzz/$1.log" result rc=0
  mkdir -p "$work" "$findings"
  # The seed corpus stays read-only; new inputs go to the work corpus.
  if ./build-fuzz/bin/"$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED (see $log and $findings/)"
    rc=1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  printf '%-16s %12s executions in %4s s, coverage %5s, %s\n' "$t" "${runs:-?}" "$secs" "${cov:-?}" "$result" \
    > "build-fuzz/$t.result"
  return $rc
}

status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  echo "== $t: ${secs} s"
  rm -f "build-fuzz/$t.result"
  fuzz_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
echo "== fuzz summary"
for t in "${targets[@]}"; do
  if [ -f "build-fuzz/$t.result" ]; then cat "build-fuzz/$t.result"; else echo "$t: no result"; status=1; fi
  if ! grep -q ', ok$' "build-fuzz/$t.result" 2>/dev/null; then tail -n 40 "build-fuzz/$t.log" >&2; fi
done
exit $status
