// Hooks for tests of the desktop settings: how often the whole desktop was
// invalidated (InvalidateRect with no window), machine-wide.
#pragma once

#include <platform/wintypes.h>

namespace Platform {
namespace DesktopTesting {

DWORD DesktopInvalidations();

}  // namespace DesktopTesting
}  // namespace Platform
