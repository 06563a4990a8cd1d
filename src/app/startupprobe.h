// Start-up stamps for the benchmark and the end-to-end tests: with
// TARVENA_STARTUP_PROBE set, the program prints "tarvena-probe <stage> <ns>"
// lines (CLOCK_MONOTONIC) and its tray icon's place on stderr; the saves on
// closing are stamped too ("saving", "saved"), and each show once the window
// stands where it stays ("settled", after the window manager's placing).
#pragma once

namespace tarvena::probe {

bool enabled();
// Prints "tarvena-probe <stage> <monotonic ns>" when enabled.
void stamp(const char* stage);

} // namespace tarvena::probe
