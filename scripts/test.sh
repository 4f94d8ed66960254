#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The stages:
#  - build-asan/: the project built by clang with AddressSanitizer and UBSan
#    (-O0), where every test runs but the benchmarks and the package checks; any
#    report fails. Sanitizers check every test in the one build, so no test is
#    built and run twice.
#  - build/: the programs as shipped (RelWithDebInfo, hardened), where the
#    benchmarks print their figures and the package is made and checked.
#  - the Wine stage: scripts/windows.sh builds the Windows programs into
#    build-win/ and runs their tests under Wine against tq38sim.
#  - build-fuzz/: the libFuzzer targets (clang), each run for a bounded time.
# The release build, Qt for Windows with the Windows programs, and the fuzz
# targets are built in the background at the lowest priority while the
# sanitized build and its tests run, and the fuzz targets run so beside the
# benchmarks; each stage waits for what it needs.
# TQ38_SKIP_WINE=1 / TQ38_SKIP_FUZZ=1 skip a stage; TQ38_SKIP_ASAN=1 runs every
# test in build/ instead, without sanitizers. The fuzz targets share one budget,
# TQ38_FUZZ_BUDGET seconds of the stage (default 120, the targets two at a time
# on two cores: 40 s each); TQ38_FUZZ_SECONDS instead gives each target that
# many seconds.
# Arguments go to ctest, and then only that ctest run is made, in build/
# (scripts/test.sh -R codec).
# Where ccache is installed, every compiler call goes through it.
# The last lines are a table of each stage's time, so that growth shows, and
# the time each background job took.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  TQ38_SKIP_WINE=1
  TQ38_SKIP_ASAN=1
  TQ38_SKIP_FUZZ=1
fi

# Two paths that differ only by case: a Windows or macOS checkout keeps one of them.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  clash=$(git ls-files | sort -f | uniq -di)
  if [ -n "$clash" ]; then
    echo "test: paths that differ only by case (a Windows checkout loses one):" >&2
    git ls-files | grep -iFx -f <(echo "$clash") | sed 's/^/  /' >&2
    exit 1
  fi
fi

# The time of each stage, printed as a table at the end (also when one fails).
stage_names=()
stage_secs=()
stage_name=
stage_start=$SECONDS
stage() {
  if [ -n "$stage_name" ]; then
    stage_names+=("$stage_name")
    stage_secs+=($((SECONDS - stage_start)))
  fi
  stage_name=$1
  stage_start=$SECONDS
}
stage_table() {
  stage ""
  local i total=0
  echo "== stage times"
  for i in "${!stage_names[@]}"; do
    printf '  %-12s %6d s\n' "${stage_names[$i]}" "${stage_secs[$i]}"
    total=$((total + stage_secs[i]))
  done
  printf '  %-12s %6d s\n' total "$total"
}
trap stage_table EXIT

stage setup
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
sanitize=1
if [ "${TQ38_SKIP_ASAN:-0}" = 1 ] || [ $# -gt 0 ]; then sanitize=0; fi

# Work that the foreground does not wait for at once runs in the background at
# the lowest priority, from here on: it takes the time the tests leave idle
# (most of them wait on a line in real time), and the stage that needs it only
# waits for what is left. Each job's output is in its log; its own time is
# printed under the stage table.
bg_names=()
bg_pids=()
bg_logs=()
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# background NAME LOG COMMAND...: starts COMMAND at nice 19.
background() {
  local name=$1 log=$2
  shift 2
  (
    renice -n 19 "$BASHPID" > /dev/null 2>&1 || true
    start=$SECONDS
    rc=0
    "$@" || rc=$?
    echo "$((SECONDS - start))" > "$log.secs"
    exit $rc
  ) > "$log" 2>&1 &
  bg_names+=("$name")
  bg_pids+=($!)
  bg_logs+=("$log")
}
# wait_for NAME: waits for that job; on failure prints its log's tail and ends the run.
wait_for() {
  local i
  for i in "${!bg_names[@]}"; do
    [ "${bg_names[$i]}" = "$1" ] || continue
    [ -n "${bg_pids[$i]}" ] || return 0
    if ! wait "${bg_pids[$i]}"; then
      bg_pids[$i]=
      tail -n 40 "${bg_logs[$i]}" >&2
      echo "test: $1 failed (${bg_logs[$i]})" >&2
      exit 1
    fi
    bg_pids[$i]=
    return 0
  done
}
bg_table() {
  local i
  for i in "${!bg_names[@]}"; do
    [ -n "${bg_pids[$i]}" ] && kill_tree "${bg_pids[$i]}"
    if [ -f "${bg_logs[$i]}.secs" ]; then
      printf '  (background) %-26s %6d s\n' "${bg_names[$i]}" "$(cat "${bg_logs[$i]}.secs")"
    fi
  done
}
trap 'stage_table; bg_table' EXIT
# The benchmarks measure, and the package ships, the build as released.
release_labels="bench|package"

stage build
mkdir -p build
rm -f build/*.log.secs
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=$([ $sanitize = 1 ] && echo ON || echo OFF)
if [ "${TQ38_SKIP_WINE:-0}" != 1 ]; then
  # Qt for Windows (built once into its cache; on a fresh machine the longest
  # job), then the Windows programs and their installer.
  background "Qt and programs (Windows)" build/qt-windows.log \
    bash -c 'bash scripts/qt-windows.sh && TQ38_WINE_RUN=0 bash scripts/windows.sh'
fi
# The release build, needed first, then the fuzz targets, needed last.
if [ $sanitize = 1 ]; then
  read -r -a release_targets < <(/usr/bin/python3 scripts/test-targets.py build -L "$release_labels")
  background "release build" build/release-build.log cmake --build build -j"$jobs" --target "${release_targets[@]}"
fi
# after_pid PID COMMAND...: COMMAND once process PID (if any) has ended.
after_pid='while [ -n "$1" ] && kill -0 "$1" 2> /dev/null; do sleep 1; done; shift; exec "$@"'
if [ "${TQ38_SKIP_FUZZ:-0}" != 1 ]; then
  release_pid=
  [ $sanitize = 1 ] && release_pid=${bg_pids[-1]}
  background "fuzz build" build/fuzz-build.log \
    bash -c "$after_pid" after "$release_pid" env TQ38_FUZZ_BUILD_ONLY=1 bash scripts/fuzz.sh
fi
# The fuzz run, in the background too once the sanitized tests are done: the
# benchmarks after them mostly wait, and they only print figures.
fuzzing=0
start_fuzz() {
  [ "${TQ38_SKIP_FUZZ:-0}" != 1 ] || return 0
  local build_pid= i
  for i in "${!bg_names[@]}"; do
    [ "${bg_names[$i]}" = "fuzz build" ] && build_pid=${bg_pids[$i]}
  done
  if [ -n "${TQ38_FUZZ_SECONDS:-}" ]; then
    background fuzz build/fuzz.log bash -c "$after_pid" after "$build_pid" bash scripts/fuzz.sh "$TQ38_FUZZ_SECONDS"
  else
    background fuzz build/fuzz.log bash -c "$after_pid" after "$build_pid" \
      env TQ38_FUZZ_BUDGET="${TQ38_FUZZ_BUDGET:-120}" bash scripts/fuzz.sh
  fi
  fuzzing=1
}

if [ $sanitize = 1 ]; then
  # clang without optimisation and with line tables only: a sanitizer report
  # names file and line, and the build takes a third of the time g++ takes
  # at -O1 with both sanitizers (the tests mostly wait on lines in real time,
  # so unoptimised code costs them little). LLVM's linker links a test in a
  # third of the time GNU ld takes.
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ38_SANITIZE=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
  read -r -a asan_targets < <(/usr/bin/python3 scripts/test-targets.py build-asan -LE "$release_labels")
  cmake --build build-asan -j"$jobs" --target "${asan_targets[@]}"
else
  cmake --build build -j"$jobs"
fi

# Each ctest run's output is kept, so the last line can sum up every stage.
if [ $sanitize = 1 ]; then
  stage sanitizers
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test but the benchmarks and the package (build-asan) =="
  (
    # Any report ends the process with a failure; leaks count. Leaks inside the
    # system libraries Qt loads are listed in scripts/lsan.supp.
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
    export QT_QPA_PLATFORM=offscreen
    cd build-asan && ctest --output-on-failure -j"$jobs" -LE "$release_labels"
  ) 2>&1 | tee build-asan/ctest-run.log
  stage ctest
  # The release build's rest, if any, now in the foreground's stead.
  wait_for "release build"
  start_fuzz
  echo "== the benchmarks and the package, as released (build) =="
  # The window's live reading is measured last, once the fuzz run is over:
  # its figures (latency of a flip, the window's CPU) are the ones a busy
  # machine would blur most.
  (cd build && ctest --output-on-failure -j"$jobs" -L "$release_labels" -E '^bench_live$') 2>&1 | tee build/ctest-run.log
  wait_for fuzz
  (cd build && ctest --output-on-failure -R '^bench_live$') 2>&1 | tee -a build/ctest-run.log
else
  stage ctest
  (cd build && ctest --output-on-failure -j"$jobs" "$@") 2>&1 | tee build/ctest-run.log
fi

if [ "${TQ38_SKIP_WINE:-0}" != 1 ]; then
  # Qt for Windows is a stage of its own: on a fresh machine it is the longest.
  stage "Qt (Windows)"
  wait_for "Qt and programs (Windows)"
  grep -E '^(qt-windows|windows): ' build/qt-windows.log || true
  stage Wine
  echo "== Wine stage: the Windows build under Wine (build-win) =="
  mkdir -p build-win
  bash scripts/windows.sh 2>&1 | tee build-win/windows-run.log
fi

if [ "${TQ38_SKIP_FUZZ:-0}" != 1 ]; then
  stage fuzz
  [ $fuzzing = 1 ] || start_fuzz
  echo "== fuzz stage (build-fuzz) =="
  # A failure ends the run with the log's last lines (the summary among them).
  wait_for "fuzz build"
  wait_for fuzz
  grep -v '^\[' build/fuzz.log || true
fi
stage_table
bg_table
trap - EXIT

# One closing line over the stages that ran (a failing stage has ended the script already).
passed=0
for log in build/ctest-run.log build-asan/ctest-run.log; do
  if [ "$log" = build-asan/ctest-run.log ] && [ $sanitize = 0 ]; then continue; fi
  n=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | awk '{s += $1} END {print s + 0}')
  passed=$((passed + n))
done
if [ "${TQ38_SKIP_WINE:-0}" != 1 ]; then
  n=$(grep -oE '^wine stage: [0-9]+ passed' build-win/windows-run.log | grep -oE '[0-9]+' | tail -n 1)
  passed=$((passed + ${n:-0}))
fi
echo "test stages: $passed passed, 0 failed"
