// What a screen reader sees of the window beyond what Qt gives by itself: the
// main window as a frame and the progress bar as a progress bar with a value.
#pragma once

namespace tarvena {

// Installs the accessibility factory for the window's own widget classes.
void installAccessibility();

} // namespace tarvena
