/*
 * Prints start-up timing lines to stderr when an environment variable is set.
 */
#include "startupprobe.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarvena::probe {

bool enabled() {
    // Read once, on the first call; setting the variable later changes nothing.
    static const bool on = std::getenv("TARVENA_STARTUP_PROBE") != nullptr;
    return on;
}

void stamp(const char* stage) {
    if (!enabled()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "tarvena-probe %s %lld\n", stage, ts.tv_sec * 1000000000LL + ts.tv_nsec);
    std::fflush(stderr);
}

} // namespace tarvena::probe
