// Image file recognition and loading of file contents.
#include "Image.h"

#include <cstring>

namespace D3DXImage {

// Picks the reader for an image by its leading bytes and fetches file contents from disk or from a
// module's resources. LoadFile and LoadResource only fill a byte vector; ReadFile then clears the
// File and passes the bytes to one format's reader. TGA comes last because it has no leading
// signature, so whatever matches nothing else is left for ReadTga to judge.
HRESULT ReadFile(const void* data, UINT size, File& file, bool infoOnly) {
  const BYTE* p = static_cast<const BYTE*>(data);
  if (!p || size == 0) return D3DERR_INVALIDCALL;
  file = File();
  if (size >= 4 && std::memcmp(p, "DDS ", 4) == 0) return ReadDds(p, size, file, infoOnly);
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') return ReadBmp(p, size, file, infoOnly);
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return ReadPng(p, size, file, infoOnly);
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ReadJpeg(p, size, file, infoOnly);
  return ReadTga(p, size, file, infoOnly);
}

bool LoadFile(LPCSTR path, std::vector<BYTE>& out) {
  if (!path) return false;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(h, nullptr);
  bool ok = size != INVALID_FILE_SIZE;
  if (ok) {
    out.resize(size);
    DWORD read = 0;
    // An empty file loads successfully as an empty vector; ReadFile is what refuses a size of 0.
    // The :: is needed because this namespace has a ReadFile of its own.
    ok = size == 0 || (::ReadFile(h, out.data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(h);
  return ok;
}

bool LoadResource(HMODULE module, LPCSTR name, std::vector<BYTE>& out) {
  HRSRC info = FindResourceA(module, name, RT_RCDATA);
  if (!info) return false;
  HGLOBAL handle = ::LoadResource(module, info);
  const BYTE* bytes = handle ? static_cast<const BYTE*>(LockResource(handle)) : nullptr;
  if (!bytes) return false;
  // Copied because the locked bytes belong to the module and last only as long as it stays loaded.
  out.assign(bytes, bytes + SizeofResource(module, info));
  return true;
}

}  // namespace D3DXImage
