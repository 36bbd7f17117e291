// Texture formats that format checks refuse, for tests of format fallbacks.
#include <algorithm>
#include <mutex>

#include "platform/d3d9_testing.h"

namespace Platform {
namespace D3D9Testing {

namespace {
std::mutex g_Lock;
std::vector<D3DFORMAT> g_Refused;
}  // namespace

void RefuseTextureFormats(const std::vector<D3DFORMAT>& formats) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Refused = formats;
}

bool IsTextureFormatRefused(D3DFORMAT format) {
  std::lock_guard<std::mutex> lock(g_Lock);
  return std::find(g_Refused.begin(), g_Refused.end(), format) != g_Refused.end();
}

}  // namespace D3D9Testing
}  // namespace Platform
