// DirectInput 8: the system mouse, fed by the platform's injected mouse
// movement (platform/user_testing.h).
#pragma once

#include <windows.h>

#ifndef DIRECTINPUT_VERSION
// A program can choose its version by defining this before the include. The high byte is the major
// version, so 0x0800 is 8.0.
#define DIRECTINPUT_VERSION 0x0800
#endif

DEFINE_GUID(IID_IDirectInput8A, 0xBF798030, 0x483A, 0x4DA2, 0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00);
DEFINE_GUID(IID_IDirectInputDevice8A, 0x54D41080, 0xDC15, 0x4833, 0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79);
DEFINE_GUID(GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// The axis GUIDs identify objects within a device and go in pguid of a data format; they are not
// devices to create.
DEFINE_GUID(GUID_XAxis, 0xA36D02E0, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_YAxis, 0xA36D02E1, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(GUID_ZAxis, 0xA36D02E2, 0xC9F3, 0x11CF, 0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

#define DI_OK S_OK
// A success code: SUCCEEDED accepts it, so compare with DI_OK to learn whether the call changed
// something.
#define DI_NOEFFECT S_FALSE
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
// Several of these wrap Win32 error numbers in the low 16 bits: 0x8007001E is error 30.
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047EL)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481L)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154L)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
// The device was taken away, for instance on loss of focus; call Acquire again before the next
// read.
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAL)

// Choose one of EXCLUSIVE and NONEXCLUSIVE and one of FOREGROUND and BACKGROUND; a shared
// foreground mouse is 2 | 4 = 6.
#define DISCL_EXCLUSIVE 0x00000001
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

// AXIS and BUTTON are masks covering their narrower kinds. A relative axis of unspecified instance
// is 0x00FFFF01; OPTIONAL lets SetDataFormat succeed when the object is absent.
#define DIDFT_AXIS 0x00000003
#define DIDFT_RELAXIS 0x00000001
#define DIDFT_BUTTON 0x0000000C
#define DIDFT_PSHBUTTON 0x00000004
#define DIDFT_ANYINSTANCE 0x00FFFF00
#define DIDFT_OPTIONAL 0x80000000
// For dwFlags of DIDATAFORMAT, not for an object's dwType.
#define DIDF_ABSAXIS 0x00000001
#define DIDF_RELAXIS 0x00000002

typedef struct _DIOBJECTDATAFORMAT {
  const GUID* pguid;
  // Byte offset in the caller's state structure; in DIMOUSESTATE, lZ is 8 and rgbButtons[1] is 13.
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

// dwObjSize is the size of one rgodf element, while dwDataSize is that of the state structure, a
// multiple of 4.
typedef struct _DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;

// The standard mouse format: 16 bytes of DIMOUSESTATE.
extern "C" const DIDATAFORMAT c_dfDIMouse;

// The axes carry movement, with lZ for the wheel. A button is down when the high bit (0x80) of its
// byte is set.
typedef struct _DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;
static_assert(sizeof(DIMOUSESTATE) == 16, "DIMOUSESTATE");

typedef struct DIDEVICEOBJECTDATA {
  // Matches an offset in the data format, which is how an event is tied to an axis or button.
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
  UINT_PTR uAppData;
} DIDEVICEOBJECTDATA, *LPDIDEVICEOBJECTDATA;

// dwSize covers the entire property and dwHeaderSize just this part: 20 and 16 for DIPROPDWORD.
typedef struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

typedef struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
} DIPROPDWORD, *LPDIPROPDWORD;

#define DIPH_DEVICE 0
// A small integer posing as a GUID reference. Compare its address and never read through it, since
// address 1 holds no GUID.
#define DIPROP_BUFFERSIZE (*(const GUID*)(ULONG_PTR)1)
#define MAKEDIPROP(prop) (*(const GUID*)(ULONG_PTR)(prop))

// The system mouse: GetDeviceState gives the movement since the previous
// read (relative axes) and the button states, once acquired.
struct IDirectInputDevice8A : public IUnknown {
  // Call this before Acquire; the format cannot change while the device is acquired.
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT lpdf) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwFlags) PURE;
  STDMETHOD(SetProperty)(REFGUID rguidProp, LPCDIPROPHEADER pdiph) PURE;
  STDMETHOD(Acquire)() PURE;
  STDMETHOD(Unacquire)() PURE;
  STDMETHOD(Poll)() PURE;
  // cbData must equal the dwDataSize of the chosen format, 16 for c_dfDIMouse.
  STDMETHOD(GetDeviceState)(DWORD cbData, LPVOID lpvData) PURE;
  // Needs a nonzero DIPROP_BUFFERSIZE set beforehand. pdwInOut carries the array's capacity in and
  // the number of events out.
  STDMETHOD(GetDeviceData)(DWORD cbObjectData, LPDIDEVICEOBJECTDATA rgdod, LPDWORD pdwInOut, DWORD dwFlags) PURE;
};
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8;
typedef IDirectInputDevice8A IDirectInputDevice8;

struct IDirectInput8A : public IUnknown {
  // Only GUID_SysMouse exists; other devices give DIERR_DEVICENOTREG.
  STDMETHOD(CreateDevice)(REFGUID rguid, LPDIRECTINPUTDEVICE8A* lplpDirectInputDevice, LPUNKNOWN pUnkOuter) PURE;
};
typedef IDirectInput8A* LPDIRECTINPUT8A;
typedef IDirectInput8A* LPDIRECTINPUT8;
typedef IDirectInput8A IDirectInput8;
#define IID_IDirectInput8 IID_IDirectInput8A

// riidltf decides the interface stored in ppvOut, so the pointer type behind it must agree.
extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut,
                                             LPUNKNOWN punkOuter);
