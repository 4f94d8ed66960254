#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for a
# bounded time under AddressSanitizer and UBSan, printing how many inputs each
# ran. Any finding fails the run; the input that caused it is kept in
# build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# With TQ38_FUZZ_BUDGET=S and no seconds given, the targets share S seconds
# (CI's stage); the budget is split evenly, at least 10 s a target.
set -euo pipefail
cd "$(dirname "$0")/.."

secs="${1:-}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_hextext fuzz_crc fuzz_reply fuzz_replycheck fuzz_simmodule fuzz_mbap)
fi
if [ -z "$secs" ]; then
  if [ -n "${TQ38_FUZZ_BUDGET:-}" ]; then
    secs=$((TQ38_FUZZ_BUDGET / ${#targets[@]}))
    [ "$secs" -ge 10 ] || secs=10
    echo "fuzz.sh: a budget of ${TQ38_FUZZ_BUDGET} s for ${#targets[@]} targets: $secs s each"
  else
    secs=60
  fi
fi

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ38_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
summary=()
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  log="build-fuzz/$t.log"
  echo "== $t: ${secs} s"
  # The seed corpus stays read-only; new inputs go to the work corpus.
  if ./build-fuzz/bin/"$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED (see $log and $findings/)"
    status=1
    tail -n 40 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  line=$(printf '%-16s %12s executions in %4s s, coverage %5s, %s' "$t" "${runs:-?}" "$secs" "${cov:-?}" "$result")
  echo "$line"
  summary+=("$line")
done
echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit $status
