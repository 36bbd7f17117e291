// Shared pieces of the fuzz targets. Each target defines the libFuzzer entry
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// which the libFuzzer program (clang) and the corpus replay test both call.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Fuzz {

// A software device of 64 x 64 pixels, made at the first call and kept; the
// device-state manager is pointed at it.
IDirect3DDevice9* Device();

// A folder of the machine root for the target's files (Windows path,
// without a trailing backslash), made at the first call.
const std::string& Folder();

// Writes the bytes to a file of Folder(); its Windows path.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace Fuzz
