// Desktop Window Manager: the composition state of the simulated desktop.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DWM_EC_DISABLECOMPOSITION 0
#define DWM_EC_ENABLECOMPOSITION 1

// Composition is on unless a test or DwmEnableComposition turned it off.
HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled);
// dwmapi.dll's export by ordinal 102.
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);

#ifdef __cplusplus
}
#endif
