// Shared pieces of the instanced batches (halos, impostor cards): a
// default-pool vertex buffer filled from bytes kept in memory, and the
// variables every such draw sets.
#pragma once

#include <d3d9.h>

class Object;
class Technique;

// A dynamic, write-only vertex buffer of the device-state manager's device
// holding `bytes`; null when it cannot be made or filled.
IDirect3DVertexBuffer9* CreateFilledVertexBuffer(const void* data, UINT bytes, DWORD fvf);

// A white device material; "Diffuse", "ViewMatrix", "ProjectionMatrix",
// "EyePosition" (w 1) and "FogDensity" from the cached states.
void SetBatchVariables(Technique& technique, IDirect3DBaseTexture9* texture, Object* camera);
