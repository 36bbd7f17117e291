// D3DXDisassembleShader: assembly text of a shader token stream.
#pragma once

#include <d3dx9shader.h>

// Assembly text of a token stream the device accepts.
HRESULT WINAPI D3DXDisassembleShader(const DWORD* pShader, BOOL EnableColorCode, LPCSTR pComments,
                                     LPD3DXBUFFER* ppDisassembly);
