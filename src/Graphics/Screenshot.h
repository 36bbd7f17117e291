// Screenshots: what the monitor shows, saved as a JPEG picture.
#pragma once

#include <d3d9.h>

#include <string>

// The first free "<Pictures>\<prefix> Screenshot NN.jpg" ("C:\" when the
// Pictures folder is unknown). Throws std::runtime_error when the numbers 1
// to 999 are all taken.
void GetNextScreenshotPath(std::string& path, const char* prefix);

// Copies the front buffer at the adapter's display-mode size (swap chain
// `adapter` when multiHead, else swap chain 0) and writes it as JPEG to
// `path`, or to the next free screenshot name when path is null. Returns 0;
// a failure returns -1 with its text in *error (when given) and writes no
// file.
int Screenshot(UINT adapter, int multiHead, IDirect3DDevice9* device, const char* prefix, const char* path,
               std::string* error = nullptr);
