// The filter graph class behind CoCreateInstance(CLSID_FilterGraph).
#pragma once

#include <windows.h>
#include <dshow.h>

namespace Platform {
namespace Audio {

HRESULT CreateFilterGraph(REFIID riid, void** object);

}  // namespace Audio
}  // namespace Platform
