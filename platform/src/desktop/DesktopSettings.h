// The desktop picture and the desktop's repaint count for the rest of the
// platform.
#pragma once

#include <windows.h>

namespace Platform {

// SPI_GETDESKWALLPAPER: the picture of this session (the user's "WallPaper"
// value until a program sets another).
BOOL GetDeskWallpaper(char* buffer, UINT size);
// SPI_SETDESKWALLPAPER: SPIF_UPDATEINIFILE also stores the path as the user's
// "WallPaper" value, SPIF_SENDWININICHANGE tells the top-level windows.
BOOL SetDeskWallpaper(const char* path, UINT flags);
// InvalidateRect of the whole desktop.
void NoteDesktopInvalidated();

}  // namespace Platform
