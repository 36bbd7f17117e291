/*
 * Keeps one DirectInput mouse for the process and adds up the movement it reports. The first
 * GetDirectInputMouse call builds the object; later calls return that same object even when
 * creating the device failed, and Poll then leaves the sums as they were.
 */
#include "DirectInputMouse.h"

#include "Log.h"
#include "StartupGlobals.h"

namespace {
CDirectInputMouse* g_pMouse = nullptr;
IDirectInputDevice8A* g_pMouseDevice = nullptr;

void DestroyMouse() {
  // Deleting the object releases the device too, so the raw copy of its pointer must be cleared
  // with it.
  delete g_pMouse;
  g_pMouse = nullptr;
  g_pMouseDevice = nullptr;
}
}  // namespace

CDirectInputMouse::~CDirectInputMouse() {
  // Runs before the member holders release the device, so m_pDevice is still usable here.
  if (m_pDevice) m_pDevice->Unacquire();
}

const LONG* CDirectInputMouse::Poll() {
  DIMOUSESTATE state = {};
  if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceState(sizeof(state), &state))) {
    m_Sums[0] += state.lX;
    m_Sums[1] += state.lY;
    m_Sums[2] += state.lZ;
  }
  return m_Sums;
}

CDirectInputMouse* GetDirectInputMouse() {
  if (g_pMouse) return g_pMouse;
  g_pMouse = new CDirectInputMouse();
  HRESULT hr = DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  reinterpret_cast<void**>(g_pMouse->m_pDirectInput.Out()), nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "Failed to create DirectInput8\n");
    g_pMouse->m_pDirectInput.Reset();
    return g_pMouse;
  }
  if (FAILED(g_pMouse->m_pDirectInput->CreateDevice(GUID_SysMouse, g_pMouse->m_pDevice.Out(), nullptr))) {
    g_pMouse->m_pDevice.Reset();
  }
  g_pMouseDevice = g_pMouse->m_pDevice.Get();
  return g_pMouse;
}

void AddDirectInputMouseRows() { Startup::AddRow(Startup::DirectInputMousePointers, nullptr, &DestroyMouse); }
