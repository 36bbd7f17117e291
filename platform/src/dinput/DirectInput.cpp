// DirectInput 8 with the system mouse: relative movement and buttons from
// the process's injected mouse input.
#include <dinput.h>

#include "com/ComObject.h"
#include "user/UserInternal.h"

#include <cstring>

// Provides a DirectInput 8 object whose one device is the system mouse. DirectInput8Create makes
// the object and CreateDevice the mouse, which then needs SetDataFormat before Acquire, and
// Acquire before its state can be read. Movement and buttons are fetched from the platform's input
// at the moment of the call, so the mouse itself keeps only two flags.
extern "C" const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                              sizeof(DIMOUSESTATE), 0, nullptr};

namespace {

class Mouse : public Platform::ComObject<IDirectInputDevice8A> {
 public:
  Mouse() : ComObject(IID_IDirectInputDevice8A) {}
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
    // Only the data size is compared, which is why the format above can do without an object
    // table.
    if (!format || format->dwDataSize != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    formatSet_ = true;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    const bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
    const bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
    // Exactly one flag of each pair must be given: exclusive with foreground passes, while both or
    // neither of a pair is refused.
    return exclusive != shared && foreground != background ? DI_OK : DIERR_INVALIDPARAM;
  }
  HRESULT STDMETHODCALLTYPE SetProperty(REFGUID, LPCDIPROPHEADER header) override {
    return header ? DI_OK : DIERR_INVALIDPARAM;
  }
  HRESULT STDMETHODCALLTYPE Acquire() override {
    if (!formatSet_) return DIERR_INVALIDPARAM;
    // Returning here leaves pending movement alone, so acquiring twice loses nothing.
    if (acquired_) return S_FALSE;
    LONG dx, dy, dz;
    Platform::TakeMouseMovement(dx, dy, dz);  // movement before acquiring is not reported
    acquired_ = true;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    // The data format stays set, so the mouse can be acquired again without another SetDataFormat.
    acquired_ = false;
    return DI_OK;
  }
  // DI_NOEFFECT is a success code: the device needs no polling.
  HRESULT STDMETHODCALLTYPE Poll() override { return acquired_ ? DI_NOEFFECT : DIERR_NOTACQUIRED; }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (!data || size != sizeof(DIMOUSESTATE)) return DIERR_INVALIDPARAM;
    DIMOUSESTATE state{};
    // The checks come first, so a refused call does not use up movement.
    Platform::TakeMouseMovement(state.lX, state.lY, state.lZ);
    // Three buttons are filled in; the fourth byte of the state stays zero.
    for (int button = 0; button < 3; ++button) state.rgbButtons[button] = Platform::MouseButtonState(button);
    std::memcpy(data, &state, sizeof state);
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD count, DWORD) override {
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (count) *count = 0;  // no buffered events
    return DI_OK;
  }

 private:
  bool formatSet_ = false;
  bool acquired_ = false;
};

class DirectInput : public Platform::ComObject<IDirectInput8A> {
 public:
  DirectInput() : ComObject(IID_IDirectInput8A) {}
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICE8A* device, LPUNKNOWN outer) override {
    if (!device || outer) return DIERR_INVALIDPARAM;
    *device = nullptr;
    // The output is already null here, so a caller that asks for another device gets no stale
    // pointer.
    if (rguid != GUID_SysMouse) return DIERR_DEVICENOTREG;
    *device = new Mouse;
    return DI_OK;
  }
};

}  // namespace

extern "C" HRESULT WINAPI DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut,
                                             LPUNKNOWN punkOuter) {
  if (!ppvOut) return DIERR_INVALIDPARAM;
  *ppvOut = nullptr;
  if (!hinst || punkOuter) return DIERR_INVALIDPARAM;
  // Only version 0x0800 passes; lower and higher numbers get different errors.
  if (dwVersion < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (dwVersion > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  // Only the ANSI interface is offered; a request for the wide one is refused.
  if (riidltf != IID_IDirectInput8A) return DIERR_NOINTERFACE;
  *ppvOut = static_cast<IDirectInput8A*>(new DirectInput);
  return DI_OK;
}
