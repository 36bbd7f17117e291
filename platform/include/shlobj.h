// Shell folders (SHGetSpecialFolderPathA and the CSIDL values).
#pragma once

#include <windows.h>
