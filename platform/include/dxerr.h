// DirectX error-name lookup: the symbolic name and a short description of a
// Direct3D, D3DX, DirectSound, DirectDraw or Windows result.
#pragma once

#include <windows.h>

const char* WINAPI DXGetErrorStringA(HRESULT hr);
const char* WINAPI DXGetErrorDescriptionA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA
#define DXGetErrorDescription DXGetErrorDescriptionA
