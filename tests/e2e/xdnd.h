// Messages to a window from another client on the test display: files dropped
// as a file manager does (XDND), and the window manager's liveness ping.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Drags `paths` (local files) onto the middle of X window `target` and drops
// them. True when the target accepted the drop and reported it finished
// (within `ms`).
bool dropFiles(unsigned long target, const std::vector<std::string>& paths, int ms = 5000);

// Sends X window `target` the _NET_WM_PING a window manager sends to see that
// a client still answers, twice, each after the answer to the one before.
// True when each answer came back within `ms`: the client has then run what
// its event loop had queued from the events it read before the first ping.
bool caughtUp(unsigned long target, int ms = 20000);

// Pings `target` as above, one ping every `everyMs` after the answer to the
// one before, for as long as `busy` holds: the longest round trip in ms, or
// -1 when one went unanswered for `limitMs`.
int longestPing(unsigned long target, const std::function<bool()>& busy, int everyMs = 20,
                int limitMs = 3000);

} // namespace e2e
