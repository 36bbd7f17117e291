// The simulated shell's entry points for the rest of the platform.
#pragma once

#include <windows.h>

namespace Platform {

// Starts this process's shell when a top-level window of `className` is
// looked for and the class is one of the shell's desktop windows.
void StartShellFor(LPCSTR className);
// Registers the system's window classes ("Static") once.
void RegisterSystemClasses();
// Posts `message` to every top-level window of every process (of other
// processes only unless `includeOwn`).
void BroadcastToTopLevel(UINT message, WPARAM wParam, LPARAM lParam, bool includeOwn);
// Composition was switched by a program: every other process is told.
void NotifyCompositionChanged(bool includeOwn);

}  // namespace Platform
