// The subset of the Windows API that the system calls, implemented by the
// platform layer.
#pragma once

#include <platform/wintypes.h>
#include <platform/kernel.h>
#include <platform/sync.h>
#include <platform/crt.h>
#include <mmsystem.h>
#include <platform/entry.h>
