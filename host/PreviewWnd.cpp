/*
 * Shows a JPEG resource in a child window that fills the client area of a given parent. RunPreview
 * registers a message loop for its thread, creates the window, loads the picture, then shows the
 * window and stays in the loop. WM_DESTROY posts the quit message that ends it. If no picture
 * could be loaded, the window still runs and shows only its background.
 */
#include "PreviewWnd.h"

#include <cstring>

CPreviewWnd::CPreviewWnd() {
  m_ClassStyle = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  // A system colour used as a class brush is given as its index plus one, so that it cannot be
  // mistaken for a null brush.
  m_Background = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
  m_Cursor = LoadCursorA(nullptr, IDC_ARROW);
}

CPreviewWnd::~CPreviewWnd() {
  if (m_Picture) m_Picture->Release();
}

BOOL CPreviewWnd::ProcessWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD) {
  switch (uMsg) {
    case WM_PAINT:
      OnPaint();
      lResult = 0;
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      lResult = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// BeginPaint and EndPaint run even without a picture, because they mark the area as drawn;
// otherwise WM_PAINT would keep coming.
void CPreviewWnd::OnPaint() {
  PAINTSTRUCT paint;
  HDC hdc = BeginPaint(m_hWnd, &paint);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  if (m_Picture) {
    // HIMETRIC sources count upwards: start at the top, negative height.
    m_Picture->Render(hdc, 0, 0, client.right - client.left, client.bottom - client.top, 0, m_PictureHeight,
                      m_PictureWidth, -m_PictureHeight, nullptr);
  }
  EndPaint(m_hWnd, &paint);
}

void CPreviewWnd::LoadPicture(HMODULE module) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(150), "JPEGFILE");
  if (!found) return;
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || !size) return;
  // CreateStreamOnHGlobal needs a movable global block, which resource memory is not, so the bytes
  // are copied.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  void* target = block ? GlobalLock(block) : nullptr;
  if (!target) {
    if (block) GlobalFree(block);
    FreeResource(loaded);
    return;
  }
  std::memcpy(target, bytes, size);
  GlobalUnlock(block);
  FreeResource(loaded);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, whose final Release frees it. Until this succeeds, each
  // failing path frees the block itself.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                               reinterpret_cast<void**>(&m_Picture)))) {
    m_Picture->get_Width(&m_PictureWidth);
    m_Picture->get_Height(&m_PictureHeight);
  } else {
    m_Picture = nullptr;
  }
  stream->Release();
}

// Held through a pointer, so no destructor runs at process exit, when COM has already been shut
// down and m_Picture could no longer be released properly.
CPreviewWnd& PreviewWindow() {
  static CPreviewWnd* window = new CPreviewWnd;
  return *window;
}

bool RunPreview(HWND parent) {
  CMessageLoop loop;
  _Module.AddMessageLoop(&loop);
  RECT rect{};
  GetClientRect(parent, &rect);
  AdjustWindowRect(&rect, WS_CHILD | WS_VISIBLE, FALSE);
  CPreviewWnd& preview = PreviewWindow();
  if (!preview.Create(parent, rect, "", WS_CHILD | WS_VISIBLE, 0)) {
    _Module.RemoveMessageLoop();
    return false;
  }
  preview.LoadPicture(_Module.GetResourceInstance());
  preview.ShowWindow(SW_SHOW);
  loop.Run();
  // The module keeps only the address of the local loop, so the entry must go before this function
  // returns.
  _Module.RemoveMessageLoop();
  return true;
}
