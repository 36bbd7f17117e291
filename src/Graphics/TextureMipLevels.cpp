#include "TextureMipLevels.h"

TextureMipLevels g_TextureMipLevels = {0, 0, 0, 0};
