// The subset of the Windows API that the system calls, implemented by the
// platform layer.
#pragma once

#include <platform/wintypes.h>
#include <platform/kernel.h>
#include <platform/sync.h>
#include <platform/localmem.h>
#include <platform/crt.h>
#include <winreg.h>
#include <winnls.h>
#include <platform/sysinfo.h>
#include <mmsystem.h>
#include <platform/entry.h>
#include <platform/processes.h>
#include <platform/osversion.h>
#include <winuser.h>
#include <wingdi.h>
#include <platform/menus.h>
#include <platform/exceptions.h>
#include <platform/dialogs.h>
#include <platform/dates.h>
#include <platform/power.h>
