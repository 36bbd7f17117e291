// DirectShow, as far as a music player needs it: a filter graph that
// renders a WAV or Ogg Vorbis file and plays it through DirectSound. The
// interfaces carry only the operations offered here.
#pragma once

#include <platform/wintypes.h>
#include <objbase.h>

typedef double REFTIME;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef long OAFilterState;
typedef WCHAR* BSTR;
#define OATRUE (-1)
#define OAFALSE (0)
#define State_Stopped 0
#define State_Paused 1
#define State_Running 2
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209)

DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IGraphBuilder : public IUnknown {
  // Builds the graph that plays the file; a file that is neither RIFF WAVE
  // (PCM) nor Ogg Vorbis fails with VFW_E_UNSUPPORTED_STREAM.
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
};

struct IMediaControl : public IUnknown {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
};

struct IMediaEvent : public IUnknown {
  // Waits until the running graph has played to its end (EC_COMPLETE).
  // Stopping or releasing the graph cancels the wait with E_ABORT and event
  // code 0; so does the time-out (INFINITE waits without one).
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
};

struct IMediaPosition : public IUnknown {
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
};

struct IBasicAudio : public IUnknown {
  STDMETHOD(put_Volume)(LONG lVolume) PURE;
  STDMETHOD(get_Volume)(LONG* plVolume) PURE;
};

struct IVideoWindow : public IUnknown {
  STDMETHOD(put_AutoShow)(LONG AutoShow) PURE;
  STDMETHOD(get_AutoShow)(LONG* AutoShow) PURE;
};
