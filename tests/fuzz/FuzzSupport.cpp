/*
 * Gives the fuzz targets one small Direct3D device and one folder, both made on first use and kept
 * for the life of the process, and writes an input into a file there. Device() resets the cached
 * device state on every call, so one input does not inherit it from the last. WriteFile() builds
 * its path through Folder(), which creates the directory before the stream opens.
 */
#include "FuzzSupport.h"

#include <platform/paths.h>

#include <windows.h>

#include <fstream>

#include "DeviceStateManager.h"

namespace Fuzz {

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = params.BackBufferHeight = 64;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    params.Windowed = TRUE;
    IDirect3DDevice9* made = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &made);
    d3d->Release();
    return made;
  }();
  DeviceStateManager::Instance()->ResetStateCache(device);
  return device;
}

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string path = "C:\\fuzz";
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }();
  return folder;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Folder() + "\\" + name;
  // Truncation removes the previous input's tail: 10 bytes written over 100 leave 10.
  std::ofstream out(Platform::NativePath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace Fuzz
