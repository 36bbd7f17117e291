// Plain-text list files read through the main storage.
#pragma once

#include <string>
#include <vector>

// Replaces list with the pieces of the file between every CR and every LF
// (each a separator of its own; empty pieces stay). A missing or empty file
// is logged and leaves list unchanged.
void ReadStringsFile(const char* name, std::vector<std::string>& list);
