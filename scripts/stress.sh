#!/usr/bin/env bash
# The long stress run, by hand: random presses of the fourteen hotkeys (with
# drops and playlist clears) while a mixed playlist with streams plays, against
# the normal build and a ThreadSanitizer build of the whole program.
#   scripts/stress.sh [presses (1000)] [seed]
# The test suite runs the same test with 200 presses.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
presses=${1:-1000}
export TARVENA_STRESS_PRESSES=$presses
[ -n "${2:-}" ] && export TARVENA_STRESS_SEED=$2

scripts/install-deps.sh --test

export TARVENA_XENV=${TARVENA_XENV:-/tmp/tarvena-xenv-stress-$$}
eval "$(scripts/x-env.sh start)"
trap 'scripts/x-env.sh stop' EXIT
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

status=0
run() { # dir, label, [cmake args...]
    local dir=$1 label=$2
    shift 2
    echo "=== $label: $presses presses"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target tarvena tarvena_e2e_tests
    "$dir/tests/e2e/tarvena_e2e_tests" --gtest_filter='Stress.*' || status=1
}

run build "normal build"
run build-tsan "ThreadSanitizer build" -DTARVENA_SANITIZE=thread -DTARVENA_BENCH=OFF
exit $status
