// D3DX mesh helpers: vertex sizes and the face and vertex optimisers.
#pragma once

#include <d3d9.h>

// Bytes of one vertex of the flexible vertex format.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);

// Face remap: new triangle i is old triangle remap[i]. Vertex remap: old
// vertex i moves to remap[i]. Indices at or beyond the vertex count fail.
HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap);
HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap);
