#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite four ways:
# the normal build, AddressSanitizer + UndefinedBehaviorSanitizer, the
# engine's tests under ThreadSanitizer, and the whole program under
# ThreadSanitizer through the stress test; then each libFuzzer target briefly.
# Window, tray and hotkey tests run on an Xvfb display of their own with
# openbox and trayer. The sound output's tests run once more on PipeWire.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --test
# Every outside program, Qt plugin and Python module the tests use must come
# from a package that list installs, not from what this machine happens to have.
scripts/check-test-deps.py

export TARVENA_XENV=${TARVENA_XENV:-/tmp/tarvena-xenv-test-$$}
eval "$(scripts/x-env.sh start)"
trap 'scripts/x-env.sh stop' EXIT
echo "test display: $DISPLAY"

jobs=$(nproc)
# The suite's stress runs replay one press sequence (this one leaves presses
# queued in the program when the last one is sent); scripts/stress.sh draws
# new ones.
export TARVENA_STRESS_SEED=${TARVENA_STRESS_SEED:-3562286732}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

# Repeated runs on one machine compile only what changed.
launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
export CCACHE_BASEDIR=$root # clones in other folders share the cache

build_and_test() { # dir, label, [cmake args...] ; TEST_ARGS for ctest
    local dir=$1 label=$2
    shift 2
    echo "=== $label build ($dir)"
    cmake -S . -B "$dir" -G Ninja $launcher -DTARVENA_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
    echo "=== $label tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 ${TEST_ARGS:-})
}

build_and_test build "normal"
echo "=== the PulseAudio output's tests on PipeWire's PulseAudio server"
# PipeWire's graph on this VM now and then loses one whole cycle (512 frames)
# of a stream's sound when a cycle runs late; two recordings of the monitor
# then miss the same frames. PulseAudio's run above is the strict one; here a
# test must fail twice in a row.
(cd build && TARVENA_TEST_SOUND_SERVER=pipewire ctest --output-on-failure --repeat until-pass:2 \
    -R '^PulseOutputTest\.')
echo "=== install and Debian package"
scripts/test-package.sh build
BUILD_TARGETS="" build_and_test build-asan "ASan+UBSan" -DTARVENA_SANITIZE=address -DTARVENA_BENCH=OFF
BUILD_TARGETS="tarvena_engine_tests" TEST_ARGS="-L engine" \
    build_and_test build-tsan "TSan (engine)" -DTARVENA_SANITIZE=thread -DTARVENA_BENCH=OFF
# The whole program under ThreadSanitizer, driven by the stress test (the
# longer run is scripts/stress.sh).
BUILD_TARGETS="tarvena tarvena_e2e_tests" TEST_ARGS="-R ^Stress\\." \
    build_and_test build-tsan "TSan (whole program, stress)" -DTARVENA_SANITIZE=thread -DTARVENA_BENCH=OFF
echo "=== fuzzing (each target 20 s)"
scripts/fuzz.sh 20
