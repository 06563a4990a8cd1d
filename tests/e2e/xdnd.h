// Dropping files on a window from outside, as a file manager does: the XDND
// protocol spoken by a client of our own on the test display.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// Drags `paths` (local files) onto the middle of X window `target` and drops
// them. True when the target accepted the drop and reported it finished
// (within `ms`).
bool dropFiles(unsigned long target, const std::vector<std::string>& paths, int ms = 5000);

} // namespace e2e
