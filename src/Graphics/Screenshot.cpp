/*
 * Saves what the display shows as a JPEG and, when the caller names no file, looks for an unused
 * numbered name first. The picture goes from the front buffer into an offscreen surface and from
 * there to disk. Each failing step ends the call through one helper that hands back the text and
 * the error code, and the COM objects sit in holders so that the early returns need no release
 * code.
 */
#include "Screenshot.h"

#include <windows.h>
#include <d3dx9.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>

#include "ComHolder.h"

namespace {

const int kMaxScreenshots = 999;

// A directory of that name counts as existing too, and a failed search of any kind counts as a
// free name.
bool FileExists(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

void GetNextScreenshotPath(std::string& path, const char* prefix) {
  char pictures[MAX_PATH] = {};
  const std::string folder =
      SHGetSpecialFolderPathA(nullptr, pictures, CSIDL_MYPICTURES, FALSE) ? std::string(pictures) + "\\" : "C:\\";
  for (int n = 1; n <= kMaxScreenshots; ++n) {
    char name[32];
    // The number is padded to at least two digits: prefix "Game" and n = 7 give "Game Screenshot
    // 07.jpg", and n = 120 gives "Game Screenshot 120.jpg".
    std::snprintf(name, sizeof(name), " Screenshot %02i.jpg", n);
    const std::string candidate = folder + prefix + name;
    if (!FileExists(candidate)) {
      path = candidate;
      return;
    }
  }
  // Every number is taken: nothing is overwritten.
  throw std::runtime_error("Function \"GetNextScreenshotPath\": No free screenshot name is left.");
}

namespace {

int Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return -1;
}

}  // namespace

int Screenshot(UINT adapter, int multiHead, IDirect3DDevice9* device, const char* prefix, const char* path,
               std::string* error) {
  if (!device) return Fail(error, "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  std::string file;
  if (path) {
    file = path;
  } else {
    try {
      GetNextScreenshotPath(file, prefix);
    } catch (const std::runtime_error& failure) {
      return Fail(error, failure.what());
    }
  }

  // Zeroed first, so a failed display-mode query leaves a 0 by 0 size instead of random numbers.
  D3DDISPLAYMODE mode = {};
  ComHolder<IDirect3D9> d3d;
  if (SUCCEEDED(device->GetDirect3D(d3d.Out())) && d3d) d3d->GetAdapterDisplayMode(adapter, &mode);

  ComHolder<IDirect3DSurface9> surface;
  // GetFrontBufferData delivers A8R8G8B8 whatever the display format is, so the surface must have
  // exactly this format.
  if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                 surface.Out(), nullptr)) ||
      !surface) {
    return Fail(error, "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  }
  if (FAILED(device->GetFrontBufferData(multiHead ? adapter : 0, surface.Get())))
    return Fail(error, "Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
  if (FAILED(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface.Get(), nullptr, nullptr))) {
    char message[MAX_PATH + 64];
    std::snprintf(message, sizeof(message), "Function \"Screenshot\": The file \"%s\" could not be created.",
                  file.c_str());
    return Fail(error, message);
  }
  return 0;
}
