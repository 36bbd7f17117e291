// D3DX mesh helpers: vertex sizes and the face and vertex optimisers.
#pragma once

#include <d3d9.h>

// Bytes of one vertex of the flexible vertex format.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);

// Declared for the mesh code; implemented with their first caller.
HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap);
HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap);
