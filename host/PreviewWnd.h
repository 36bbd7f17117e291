// The preview: the built-in still picture drawn into a child of the control
// panel's preview area.
#pragma once

#include <windows.h>
#include <olectl.h>

#include "Framework.h"

class CPreviewWnd : public CWindowImplBase {
 public:
  CPreviewWnd();
  ~CPreviewWnd() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // Loads resource 150 of type "JPEGFILE" of `module`; any failure leaves
  // the picture null.
  void LoadPicture(HMODULE module);
  IPicture* GetPicture() const { return m_Picture; }

 private:
  void OnPaint();

  IPicture* m_Picture = nullptr;
  OLE_XSIZE_HIMETRIC m_PictureWidth = 0;
  OLE_YSIZE_HIMETRIC m_PictureHeight = 0;
};

// The one preview window object of the process, made on first use.
CPreviewWnd& PreviewWindow();

// Preview mode after COM and the module are started: the window as a child
// of `parent`, the picture, the message loop until WM_QUIT. False when the
// window cannot be made.
bool RunPreview(HWND parent);
