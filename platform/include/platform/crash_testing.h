// Hooks for tests of the crash path: make a running process of the machine
// crash (through the machine root), as a real fault on its main thread.
#pragma once

#include <platform/wintypes.h>

namespace Platform {
namespace CrashTesting {

enum class Fault { AccessViolation, DivideByZero, Abort };

// The process with that id faults on its main thread at its next Sleep (the
// message loop of every program sleeps between frames). The process must
// have set an unhandled-exception filter; it notices within about 20 ms.
void TriggerCrash(DWORD processId, Fault fault = Fault::AccessViolation);

}  // namespace CrashTesting
}  // namespace Platform
