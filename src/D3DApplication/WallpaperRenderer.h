// The overlay wallpaper: frames copied into a DirectDraw overlay that shows
// through a key colour of the desktop, and the desktop style, picture and
// colour saved, set and restored around it.
#pragma once

#include <windows.h>
#include <ddraw.h>

#include "ComHolder.h"

#include <string>

// The overlay's destination key: red 16, green 0, blue 16 (the same value as a
// COLORREF and as an X8R8G8B8 pixel).
const COLORREF kOverlayKeyColor = 0x100010;

// The user's desktop settings: style, picture and colour.
const char kDesktopKey[] = "Control Panel\\Desktop";

class DesktopRenderer {
 public:
  virtual HRESULT Present(const void* pixels) = 0;
  virtual HRESULT ShowOverlay(DWORD colorKey) = 0;
  virtual bool IsInitialized() = 0;
  virtual void SetMode(bool preconverted) = 0;
  virtual ~DesktopRenderer() {}
};

class OverlayRenderer : public DesktopRenderer {
 public:
  OverlayRenderer();
  ~OverlayRenderer() override;

  HRESULT Present(const void* pixels) override;
  HRESULT ShowOverlay(DWORD colorKey) override;
  bool IsInitialized() override { return m_bInitialized; }
  void SetMode(bool preconverted) override { m_bPreconverted = preconverted; }

  HRESULT InitDirectDraw(int width, int height);
  HRESULT CreateOverlay();
  HRESULT GetPixelFormat(IDirectDrawSurface7* surface, DDPIXELFORMAT* format);
  BYTE* Lock(IDirectDrawSurface7* surface, LONG* pitch);
  HRESULT PresentRgb(const BYTE* pixels);
  HRESULT PresentYuv(const BYTE* pixels);
  // Releases the DirectDraw object and its surfaces.
  void ReleaseDirectDraw();

  bool m_bInitialized = false;
  bool m_bPreconverted = false;
  int m_nWidth = 0;
  int m_nHeight = 0;
  bool m_bOverlayCaps = false;
  bool m_bStretchCaps = false;
  bool m_bDestColorKeyCaps = false;
  DDPIXELFORMAT m_PixelFormat;
  ComHolder<IDirectDraw7> m_pDirectDraw;
  ComHolder<IDirectDrawSurface7> m_pPrimary;
  ComHolder<IDirectDrawSurface7> m_pOverlay;
  ComHolder<IDirectDrawSurface7> m_pBackBuffer;
  DWORD m_dwColorKey = 0;

 private:
  // Restores lost surfaces and shows the overlay again; E_FAIL when a restore
  // fails.
  HRESULT RestoreSurfaces();
  // Writes one row of YUV 4:2:2 groups from a row of pixel pairs.
  template <class PairToYuv>
  HRESULT CopyFrame(const BYTE* pixels, PairToYuv convert);

  HMODULE m_hDirectDraw = nullptr;
};

class RenderToDesktop {
 public:
  RenderToDesktop();
  ~RenderToDesktop();

  HRESULT SaveWallpaperStyle();
  HRESULT RestoreWallpaperStyle();
  HRESULT SetWallpaperStyle();
  HRESULT SetDesktopColor();

  // Restores a desktop that a run which did not end cleanly left changed (the
  // values stored under the product key); nothing when none are stored.
  static void RestoreStoredDesktop();

  bool m_bInitialized = false;
  DesktopRenderer* m_pRenderer = nullptr;
  OverlayRenderer* m_pOverlayRenderer = nullptr;
  bool m_bStyleSaved = false;
  COLORREF m_dwSavedColor = 0;
  std::string m_strSavedWallpaper;
  std::string m_strBackgroundPath;
  std::string m_strSavedStyle;
  COLORREF m_dwKeyColor = 0;
  bool m_bManageDesktopColor = false;

 private:
  void StoreSavedDesktop();
  void ClearStoredDesktop();
};

// True unless "WallpaperStyle" exists as REG_SZ and is exactly "2".
bool ReadWallpaperStyle();
