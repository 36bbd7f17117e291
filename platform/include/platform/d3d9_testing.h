// Test hooks of the software Direct3D 9 device: injected faults, the draw
// log of shader draws, recorded performance events and cursor calls, and the
// adapters' screen images.
//
// A running renderer can be reached through the machine root too: a line
// file "Hardware\d3d9-faults.txt" is read and removed by the next Present or
// TestCooperativeLevel of any device of that process. Each line is one of
//   lose [checks]              the device is lost (see LoseDevice)
//   fail <Fault> <hresult> [n] the next n calls of that kind fail
// with <Fault> one of the names of D3D9FaultName and <hresult> in decimal
// or 0x hexadecimal.
#pragma once

#include <d3d9.h>

#include <map>
#include <string>
#include <vector>

namespace Platform {
namespace D3D9Testing {

enum class Fault {
  CreateDevice,       // IDirect3D9::CreateDevice
  CreateResource,     // textures, cube textures, surfaces, buffers, swap chains
  Lock,               // LockRect of surfaces and textures, Lock of buffers
  CreateShader,       // CreateVertexShader, CreatePixelShader
  CreateDeclaration,  // CreateVertexDeclaration
  Reset,              // IDirect3DDevice9::Reset
  Present,            // IDirect3DDevice9::Present and IDirect3DSwapChain9::Present
  TestCooperativeLevel,  // IDirect3DDevice9::TestCooperativeLevel (before any loss state)
};

// "CreateDevice", "CreateResource", ... as in the enumeration.
const char* D3D9FaultName(Fault fault);

// The next `count` calls of that kind fail with `result` (count 0 clears).
void FailNext(Fault fault, HRESULT result, UINT count = 1);

// Every device of the process is lost: TestCooperativeLevel answers
// D3DERR_DEVICELOST `lostChecks` times (at least once), then
// D3DERR_DEVICENOTRESET until a Reset succeeds. Present answers
// D3DERR_DEVICELOST throughout, Reset fails with D3DERR_DEVICELOST while
// the device is still lost.
void LoseDevice(UINT lostChecks = 1);

// Clears every fault and the device loss.
void ClearFaults();

// A draw made with a vertex or pixel shader bound. The device draws nothing
// for it and records it here.
struct DrawRecord {
  D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLELIST;
  UINT primitiveCount = 0;
  bool indexed = false;
  bool userPointer = false;  // DrawPrimitiveUP / DrawIndexedPrimitiveUP
  UINT startVertex = 0;
  INT baseVertexIndex = 0;
  UINT minVertexIndex = 0;
  UINT numVertices = 0;
  UINT startIndex = 0;
  D3DFORMAT indexFormat = D3DFMT_UNKNOWN;
  DWORD fvf = 0;
  std::vector<D3DVERTEXELEMENT9> declaration;  // empty: FVF
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  std::vector<DWORD> vertexShaderCode;
  std::vector<DWORD> pixelShaderCode;
  std::vector<float> vertexShaderConstants;  // every float register, 4 per register
  std::vector<float> pixelShaderConstants;
  std::vector<DWORD> renderStates;                // indexed by D3DRENDERSTATETYPE
  IDirect3DBaseTexture9* textures[16] = {};       // per sampler; identity only
  // Stream 0..15: buffer identity, offset, stride and a copy of the vertex
  // bytes the draw reads (from its first vertex, at most 1 MiB), so later
  // locks do not change the record.
  struct Stream {
    IDirect3DVertexBuffer9* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    std::vector<BYTE> bytes;
  };
  Stream streams[16];
  std::vector<BYTE> indices;  // the index bytes the draw reads
  // A draw between ID3DXEffect::BeginPass and EndPass: the effect, the
  // technique and pass names and the parameters' values as last committed
  // (BeginPass or CommitChanges), numbers and textures by parameter name.
  const void* effect = nullptr;
  std::string technique;
  std::string pass;
  std::map<std::string, std::vector<float>> effectValues;
  std::map<std::string, IDirect3DBaseTexture9*> effectTextures;  // identity only
};

// The records since the last ClearDrawLog: the latest 2048 at most, and
// fewer when their copies pass 64 MiB.
std::vector<DrawRecord> DrawLog();
void ClearDrawLog();

// D3DPERF_BeginEvent / EndEvent / SetMarker calls in order.
struct PerfEvent {
  enum Kind { Begin, End, Marker } kind = Begin;
  D3DCOLOR color = 0;
  std::string name;  // UTF-8
};
std::vector<PerfEvent> PerfEvents();
void ClearPerfEvents();

// SetCursorProperties and ShowCursor calls of the last device.
struct CursorState {
  UINT setPropertiesCalls = 0;
  UINT hotSpotX = 0, hotSpotY = 0;
  UINT width = 0, height = 0;
  std::vector<DWORD> pixels;  // A8R8G8B8 copy of the cursor bitmap
  BOOL visible = FALSE;
  int x = 0, y = 0;  // SetCursorPosition
};
CursorState Cursor();

// The adapter's screen as X8R8G8B8 pixels of the current display mode
// (row after row); Present copies into it.
std::vector<DWORD> ScreenImage(UINT adapter, UINT* width, UINT* height);

// Formats that IDirect3D9::CheckDeviceFormat refuses for textures (empty
// list: none); and the check itself.
void RefuseTextureFormats(const std::vector<D3DFORMAT>& formats);
bool IsTextureFormatRefused(D3DFORMAT format);

// A small windowed device (X8R8G8B8 back buffer, no depth buffer) on adapter 0
// with a stand-in window handle, for tests and benchmarks.
inline HRESULT CreateWindowedDevice(IDirect3D9* d3d, UINT width, UINT height, IDirect3DDevice9** device) {
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_COPY;
  p.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  p.Windowed = TRUE;
  return d3d->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, device);
}

}  // namespace D3D9Testing
}  // namespace Platform
