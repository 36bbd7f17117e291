/*
 * Starts each map kind at one mip level, without smaller ones.
 */
#include "TextureMipLevels.h"

TextureMipLevels g_TextureMipLevels = {1, 1, 1, 1};
