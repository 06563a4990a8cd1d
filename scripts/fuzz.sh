#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for [seconds]
# (default 60), starting from the seeds in fuzz/corpus/<target>/. What the
# fuzzer learns is kept in build-fuzz/corpus/; a failing input is saved as
# build-fuzz/crashes/<target>-crash-*. Prints executions per target; exits
# non-zero when a target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(playlist_file playlist_import ini_document profile_values jtf_match command_line dbus_replies)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/crashes"
    log="$build/$t.log"
    status=0
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" \
        "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "fuzz $t: FAULT after ${runs:-?} executions (log: $log)"
        grep -m5 -E "ERROR|property failed|runtime error|Test unit written" "$log" || true
    else
        echo "fuzz $t: ${runs:-?} executions in ${seconds} s, 0 faults"
    fi
done
exit "$failed"
