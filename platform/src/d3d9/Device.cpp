// IDirect3DDevice9 of the software device: creation, Reset, states,
// resources, declarations and shaders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DefaultStates.h"
#include "Device.h"

#include <platform/d3d9_state_testing.h>
#include <platform/d3d9_validate_testing.h>

namespace d3d9sw {

namespace {

// The double nesting reaches the unnamed struct inside D3DMATRIX's union, and the ones sit at
// positions 0, 5, 10 and 15, the diagonal.
const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Crosses from a COM interface to the Lifetime base of the same object, which needs a dynamic_cast
// because the two are not related by inheritance. The result is null for null and for an object
// that has no Lifetime base, and BindUnknown uses it without a test, so its callers must pass the
// library's own textures.
Lifetime* LifetimeOf(IUnknown* object) { return dynamic_cast<Lifetime*>(object); }

// Does for the texture slots what Bind does for the others. These slots hold the plain interface
// type, since a 2D or a cube texture may sit there, and that type has no AddInternal of its own.
void BindUnknown(IDirect3DBaseTexture9*& slot, IDirect3DBaseTexture9* object) {
  if (slot == object) return;
  // The new object gains its count before the old one loses its own, and the slot changes in
  // between, so nothing that runs during the release can find the outgoing object still in the
  // slot.
  if (object) LifetimeOf(object)->AddInternal();
  IDirect3DBaseTexture9* old = slot;
  slot = object;
  if (old) LifetimeOf(old)->ReleaseInternal();
}

// Adds the reference that COM requires on a pointer handed to the caller, who must Release it.
// Null passes through, so a getter can hand out an empty slot without a test of its own.
template <class T>
T* Own(T* object) {
  if (object) object->AddRef();
  return object;
}

}  // namespace

// Puts an object into a device slot under the internal count rather than AddRef. Reset depends on
// the difference: it tests ExternalRefs() on the automatic depth buffer while that surface may
// still be bound here, and the device's own binding must not look like an application reference.
template <class T>
void Device::Bind(T*& slot, T* object) {
  // Binding what is already bound, or null over null, changes no count. This also makes a second
  // UnbindAll harmless.
  if (slot == object) return;
  if (object) object->AddInternal();
  T* old = slot;
  slot = object;
  if (old) old->ReleaseInternal();
}

// Sets up only what cannot fail. Chains, the depth buffer and default states come from Initialize,
// which can return an HRESULT and must run before the device is used.
Device::Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags)
    : d3d_(d3d), adapter_(adapter), focusWindow_(focusWindow), behaviorFlags_(behaviorFlags) {
  d3d_->AddRef();
  CountDevice(1);
  // These caps are the limits used later for back buffers, texture sizes, stream strides and
  // shader versions.
  caps_ = CapsOf(d3d_->description(), adapter_);
  // A device created for mixed processing starts with FALSE here, because mixed is a different
  // flag; SetSoftwareVertexProcessing can switch it afterwards.
  softwareVertexProcessing_ = (behaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
}

// The order matters. The slots may point at the implicit back buffer and depth buffer, so they are
// emptied before DestroyImplicitChains deletes those surfaces; otherwise ReleaseInternal would run
// on freed objects. The Direct3D object is used until then and is released after that.
Device::~Device() {
  UnbindAll();
  DestroyImplicitChains();
  // The chain list is empty by now, so the number of ramps stands in for the number of heads. It
  // is zero if creation failed before any ramp was set, and in that case no screen mode was
  // changed either.
  for (UINT head = 0; head < gammaRamps_.size(); ++head) RestoreDesktopMode(adapter_ + head);
  d3d_->Release();
  CountDevice(-1);
}

// The destructor calls UnbindAll again. Slots that are already null make Bind return at once, so
// the repetition changes no count.
void Device::OnLastExternalRelease() { UnbindAll(); }

HRESULT Device::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out, {{&IID_IUnknown, this}, {&IID_IDirect3DDevice9, this}});
}

// ---- Creation and Reset ---------------------------------------------------------

HRESULT Device::CheckPresentParameters(D3DPRESENT_PARAMETERS* p, UINT head) {
  // Besides checking, this fills in defaulted fields of *p, possibly before a later test fails.
  // Reset and CreateAdditionalSwapChain therefore pass a copy and write it back on success. The
  // head is an offset from the device's own adapter.
  const UINT adapter = adapter_ + head;
  if (p->BackBufferCount > 3) return D3DERR_INVALIDCALL;
  // Zero means one back buffer. The replacement has to come before the COPY test below: COPY with
  // a count of 0 becomes 1 and passes, while COPY with 2 is refused.
  if (p->BackBufferCount == 0) p->BackBufferCount = 1;
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  // Multisampled back buffers are accepted with the DISCARD swap effect alone.
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE && p->SwapEffect != D3DSWAPEFFECT_DISCARD) {
    return D3DERR_INVALIDCALL;
  }
  if (p->SwapEffect == D3DSWAPEFFECT_COPY && p->BackBufferCount != 1) return D3DERR_INVALIDCALL;
  const D3DDISPLAYMODE desktop = ScreenOf(adapter).mode;
  if (p->Windowed) {
    // A window shares the desktop's refresh rate, so a rate may be requested in full screen only.
    if (p->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = desktop.Format;
    // Each zero dimension is filled in by itself. With a width of 0, a height of 600 and a client
    // area of 800 x 500, the result is 800 x 600.
    if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
      RECT client{0, 0, 0, 0};
      // The device window wins over the focus window given at creation.
      HWND window = p->hDeviceWindow ? p->hDeviceWindow : focusWindow_;
      // Without a window size the screen's size is taken.
      if (!WindowClientOnScreen(window, &client) || client.right <= client.left || client.bottom <= client.top) {
        // An empty client area, such as that of a minimized window, takes this path as well, so
        // neither dimension is filled in as zero from it.
        client = {0, 0, static_cast<LONG>(desktop.Width), static_cast<LONG>(desktop.Height)};
      }
      if (p->BackBufferWidth == 0) p->BackBufferWidth = client.right - client.left;
      if (p->BackBufferHeight == 0) p->BackBufferHeight = client.bottom - client.top;
    }
    // Runs after an UNKNOWN format has been replaced by the desktop's, so the pair tested is the
    // one the chain will use.
    if (FAILED(d3d_->CheckDeviceType(adapter, D3DDEVTYPE_HAL, desktop.Format, p->BackBufferFormat, TRUE))) {
      return D3DERR_INVALIDCALL;
    }
  } else {
    // A display mode carries no alpha, so an A8R8G8B8 back buffer is looked up as X8R8G8B8.
    // CreateImplicitChains repeats this mapping when it sets the mode, and the two must stay the
    // same, or a mode could be set that was not checked here.
    D3DFORMAT display = p->BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : p->BackBufferFormat;
    if (FAILED(d3d_->CheckDeviceType(adapter, D3DDEVTYPE_HAL, display, p->BackBufferFormat, FALSE))) {
      return D3DERR_INVALIDCALL;
    }
    // Full screen needs an exact match with a listed mode; a zero width or height is not filled in
    // as it is for a window. A refresh rate of 0 matches a mode of any rate.
    bool found = false;
    for (const Platform::DisplayMode& m : d3d_->description().adapters[adapter].modes) {
      found = found || (m.width == p->BackBufferWidth && m.height == p->BackBufferHeight &&
                        static_cast<D3DFORMAT>(m.format) == display &&
                        (p->FullScreen_RefreshRateInHz == 0 || p->FullScreen_RefreshRateInHz == m.refreshRate));
    }
    if (!found) return D3DERR_INVALIDCALL;
  }
  const UINT interval = p->PresentationInterval;
  // DEFAULT is zero, so it would fail the bit test against the caps and has to be compared by
  // value. IMMEDIATE is accepted whatever the caps say; other intervals need their bit.
  if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_IMMEDIATE &&
      !(interval & caps_.PresentationIntervals)) {
    return D3DERR_INVALIDCALL;
  }
  // Comes after the defaults are filled in, so a size taken from a window or the desktop is held
  // to the same limit as one the caller gave.
  if (p->BackBufferWidth > caps_.MaxTextureWidth || p->BackBufferHeight > caps_.MaxTextureHeight) {
    return D3DERR_INVALIDCALL;
  }
  // Only the first head can have an automatic depth buffer, in step with CreateImplicitChains,
  // which looks at params[0] alone. The flag on other heads is not checked.
  if (p->EnableAutoDepthStencil && head == 0) {
    if (FAILED(d3d_->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, desktop.Format, p->BackBufferFormat,
                                            p->AutoDepthStencilFormat))) {
      return D3DERR_INVALIDCALL;
    }
  }
  if (FAILED(d3d_->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, p->BackBufferFormat, p->Windowed,
                                              p->MultiSampleType, nullptr))) {
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::CreateImplicitChains(D3DPRESENT_PARAMETERS* params, UINT count) {
  // All heads are checked before the first chain is built, so a bad second head leaves no chain
  // behind and no screen mode changed.
  for (UINT head = 0; head < count; ++head) {
    HRESULT hr = CheckPresentParameters(&params[head], head);
    if (FAILED(hr)) return hr;
  }
  for (UINT head = 0; head < count; ++head) {
    // The last argument marks the chain as implicit; CreateAdditionalSwapChain passes false. The
    // device owns these raw pointers and deletes them itself in DestroyImplicitChains.
    swapChains_.push_back(new SwapChain(this, params[head], adapter_ + head, true));
    if (!params[head].Windowed) {
      D3DFORMAT display =
          params[head].BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : params[head].BackBufferFormat;
      // A requested rate of 0 keeps the rate the screen has at this moment.
      UINT rate = params[head].FullScreen_RefreshRateInHz ? params[head].FullScreen_RefreshRateInHz
                                                          : ScreenOf(adapter_ + head).mode.RefreshRate;
      SetScreenMode(adapter_ + head,
                    {params[head].BackBufferWidth, params[head].BackBufferHeight, rate, display});
    } else {
      // Needed when a Reset goes from full screen to a window: the mode set by the earlier chain
      // has to be undone.
      RestoreDesktopMode(adapter_ + head);
    }
  }
  gammaRamps_.assign(count, D3DGAMMARAMP());
  for (D3DGAMMARAMP& ramp : gammaRamps_) {
    // Multiplying by 257 spreads 0 to 255 evenly over the full 16-bit range: 1 gives 257, 128
    // gives 32896 and 255 gives 65535. The ramp is thus linear and leaves colours unchanged.
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
  }
  // The depth buffer copies size and multisampling from the first head's back buffer, since the
  // two are used together as targets. Both dimensions have been filled in by
  // CheckPresentParameters at this point.
  if (params[0].EnableAutoDepthStencil) {
    D3DSURFACE_DESC desc{params[0].AutoDepthStencilFormat,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_DEPTHSTENCIL,
                         D3DPOOL_DEFAULT,
                         params[0].MultiSampleType,
                         params[0].MultiSampleQuality,
                         params[0].BackBufferWidth,
                         params[0].BackBufferHeight};
    // Lockable only in the one format that allows it. The surface is created here but not bound;
    // SetDefaultStates does that.
    autoDepthStencil_ =
        new Surface(this, desc, params[0].AutoDepthStencilFormat == D3DFMT_D16_LOCKABLE, nullptr, this);
  }
  return D3D_OK;
}

// Deletes without looking at reference counts. A caller must have emptied the slots with UnbindAll
// first, and Reset also makes sure beforehand that the application holds none of these objects.
void Device::DestroyImplicitChains() {
  for (SwapChain* chain : swapChains_) delete chain;
  swapChains_.clear();
  delete autoDepthStencil_;
  autoDepthStencil_ = nullptr;
}

// The chains must exist before the states are set, because SetDefaultStates takes its render
// target, viewport and scissor rectangle from the first back buffer. At least one set of
// parameters is required, as params[0] is read. Fields that were defaulted are written into the
// caller's array.
HRESULT Device::Initialize(D3DPRESENT_PARAMETERS* params, UINT count) {
  HRESULT hr = CreateImplicitChains(params, count);
  if (FAILED(hr)) return hr;
  SetDefaultStates();
  return D3D_OK;
}

HRESULT Device::LossResult() { return testing::LossState(false); }

// A fault that has been injected for this call takes precedence over the current loss state.
HRESULT Device::TestCooperativeLevel() {
  testing::PollFaultFile();
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::TestCooperativeLevel);
  if (FAILED(fault)) return fault;
  return testing::LossState(true);
}

// Works in two halves. Up to UnbindAll it only tests, and a refusal leaves chains, bindings and
// states as they were. After that the old chains are gone and the device is rebuilt as Initialize
// builds it.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
  if (!pPresentationParameters) return D3DERR_INVALIDCALL;
  testing::PollFaultFile();
  // Only DEVICELOST stops the call here. Any other loss state lets the Reset go on, and EndLoss at
  // the end clears it.
  if (testing::LossState(false) == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::Reset);
  if (FAILED(fault)) return fault;
  // Every DEFAULT-pool resource and additional swap chain must be gone, and
  // nobody may hold the implicit back buffers or depth buffer.
  for (DeviceChild* child : children_) {
    if (child->BlocksReset()) return D3DERR_INVALIDCALL;
  }
  for (SwapChain* chain : swapChains_) {
    // The chain and its back buffers are tested separately, because GetBackBuffer hands out a
    // surface without the application having to hold the chain.
    if (chain->ExternalRefs() > 0 || chain->BackBuffersReferenced()) return D3DERR_INVALIDCALL;
  }
  if (autoDepthStencil_ && autoDepthStencil_->ExternalRefs() > 0) return D3DERR_INVALIDCALL;
  // The number of heads is fixed by the existing chains, so the caller's array must hold one entry
  // for each of them, not just one.
  const UINT heads = static_cast<UINT>(swapChains_.size());
  // The checks fill in defaults, so they work on a copy; the caller's structures stay untouched if
  // the Reset fails.
  std::vector<D3DPRESENT_PARAMETERS> params(pPresentationParameters, pPresentationParameters + heads);
  for (UINT head = 0; head < heads; ++head) {
    HRESULT hr = CheckPresentParameters(&params[head], head);
    if (FAILED(hr)) return hr;
  }
  // Bindings go before chains, as in the destructor: render target 0 normally is a back buffer
  // that the next line deletes.
  UnbindAll();
  DestroyImplicitChains();
  // An occlusion query left open across the Reset is dropped together with its counter, so neither
  // pointer is carried over into the new setup.
  if (openOcclusionQuery) {
    openOcclusionQuery = nullptr;
    occlusionCounter = nullptr;
  }
  // The parameters were checked above; a failure here leaves the device
  // without chains, and Reset reports it.
  HRESULT hr = CreateImplicitChains(params.data(), heads);
  if (FAILED(hr)) return hr;
  // Gives the application the real sizes, formats and back buffer counts in place of the zeros it
  // may have passed.
  std::copy(params.begin(), params.end(), pPresentationParameters);
  SetDefaultStates();
  // A Reset within a scene ends that scene; if the flag stayed set, the next BeginScene would be
  // refused.
  inScene_ = false;
  // Comes last so that a Reset that failed to rebuild the chains leaves the loss state standing.
  testing::EndLoss();
  return D3D_OK;
}

// Needs at least one chain, and expects UnbindAll to have run if the device was in use: textures,
// shaders, buffers and the render targets above 0 are not cleared here.
void Device::SetDefaultStates() {
  // Whether a depth buffer was created decides the depth default, so CreateImplicitChains has to
  // come first.
  FillDefaultRenderStates(renderStates_, autoDepthStencil_ != nullptr, caps_.MaxPointSize);
  for (UINT stage = 0; stage < 8; ++stage) FillDefaultStageStates(stageStates_[stage], stage);
  for (UINT sampler = 0; sampler < kSamplers; ++sampler) FillDefaultSamplerStates(samplerStates_[sampler]);
  // Fills every slot of the array, including the indices that ValidTransform refuses.
  std::fill(std::begin(transforms_), std::end(transforms_), kIdentity);
  std::memset(&material_, 0, sizeof(material_));
  lights_.clear();
  std::memset(clipPlanes_, 0, sizeof(clipPlanes_));
  std::memset(vsConstantsF_, 0, sizeof(vsConstantsF_));
  std::memset(vsConstantsI_, 0, sizeof(vsConstantsI_));
  std::memset(vsConstantsB_, 0, sizeof(vsConstantsB_));
  std::memset(psConstantsF_, 0, sizeof(psConstantsF_));
  std::memset(psConstantsI_, 0, sizeof(psConstantsI_));
  std::memset(psConstantsB_, 0, sizeof(psConstantsB_));
  fvf_ = 0;
  // UnbindAll clears buffer, offset and stride but not the frequency. Its neutral value is 1, and
  // SetStreamSourceFreq refuses 0.
  for (StreamSource& stream : streams_) stream.frequency = 1;
  Surface* backBuffer = swapChains_[0]->BackBuffer(0);
  // Render target 0 must be set for the device to work: SetViewport reads its size without a null
  // test, and SetRenderTarget refuses to clear it.
  Bind(renderTargets_[0], backBuffer);
  // Without an automatic depth buffer this binds null, which leaves the device with no depth
  // surface.
  Bind(depthStencil_, autoDepthStencil_);
  // Viewport and scissor rectangle cover the whole back buffer, the same result as SetRenderTarget
  // gives for index 0.
  viewport_ = {0, 0, backBuffer->desc().Width, backBuffer->desc().Height, 0.0f, 1.0f};
  scissorRect_ = {0, 0, static_cast<LONG>(backBuffer->desc().Width), static_cast<LONG>(backBuffer->desc().Height)};
}

// Empties the slots that hold objects and leaves plain states alone. It must run before the
// implicit chains are deleted, and may run more than once.
void Device::UnbindAll() {
  for (IDirect3DBaseTexture9*& texture : textures_) BindUnknown(texture, nullptr);
  // The cast gives the null pointer a type; with a bare nullptr the compiler could not deduce
  // Bind's T from both arguments.
  Bind(declaration_, static_cast<VertexDeclaration*>(nullptr));
  Bind(vertexShader_, static_cast<VertexShader*>(nullptr));
  Bind(pixelShader_, static_cast<PixelShader*>(nullptr));
  for (StreamSource& stream : streams_) {
    Bind(stream.buffer, static_cast<VertexBuffer*>(nullptr));
    // Keeps the same rule as SetStreamSource: a stream without a buffer has offset and stride 0.
    stream.offset = stream.stride = 0;
  }
  Bind(indices_, static_cast<IndexBuffer*>(nullptr));
  for (Surface*& target : renderTargets_) Bind(target, static_cast<Surface*>(nullptr));
  Bind(depthStencil_, static_cast<Surface*>(nullptr));
}

// ---- Device information -------------------------------------------------------

bool Device::ReserveMemory(UINT64 bytes) {
  // Books bytes against the adapter's memory, for DEFAULT-pool resources alone. A refusal books
  // nothing, so a creator can return straight away with nothing to undo.
  const UINT64 total = d3d_->description().adapters[adapter_].memoryBytes;
  if (usedMemory_ + bytes > total) return false;
  usedMemory_ += bytes;
  return true;
}

UINT Device::GetAvailableTextureMem() {
  const UINT64 total = d3d_->description().adapters[adapter_].memoryBytes;
  // Tested before subtracting because the values are unsigned and a negative difference would wrap
  // to a huge amount.
  UINT64 free = total > usedMemory_ ? total - usedMemory_ : 0;
  free &= ~static_cast<UINT64>(0xFFFFF);  // whole MiB, as drivers round
  // The API returns 32 bits. With 6 GiB free a plain cast would wrap to 2 GiB, so the value is
  // held at the maximum.
  return static_cast<UINT>(std::min<UINT64>(free, 0xFFFFFFFFu));
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
  if (!ppD3D9) return D3DERR_INVALIDCALL;
  *ppD3D9 = Own(static_cast<IDirect3D9*>(d3d_));
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
  if (!pCaps) return D3DERR_INVALIDCALL;
  *pCaps = caps_;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
  // Only implicit chains have an index here; additional ones are reached through the pointer their
  // creator received.
  if (iSwapChain >= swapChains_.size()) return D3DERR_INVALIDCALL;
  return swapChains_[iSwapChain]->GetDisplayMode(pMode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) {
  if (!pParameters) return D3DERR_INVALIDCALL;
  *pParameters = {adapter_, D3DDEVTYPE_HAL, focusWindow_, behaviorFlags_};
  return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) {
  Surface* bitmap = static_cast<Surface*>(pCursorBitmap);
  // The cast of a null pointer stays null, so one test covers a missing bitmap and a wrong format.
  // The format matters below: it has four bytes per pixel, which the row copy counts on.
  if (!bitmap || bitmap->desc().Format != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& desc = bitmap->desc();
  if (XHotSpot >= desc.Width || YHotSpot >= desc.Height) return D3DERR_INVALIDCALL;
  // The cursor state is read, changed and stored as a whole, so the fields not touched here, such
  // as the position, keep their values.
  Platform::D3D9Testing::CursorState cursor = Platform::D3D9Testing::Cursor();
  ++cursor.setPropertiesCalls;
  cursor.hotSpotX = XHotSpot;
  cursor.hotSpotY = YHotSpot;
  cursor.width = desc.Width;
  cursor.height = desc.Height;
  cursor.pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    // Rows are copied one at a time because the surface's rows need not be adjacent in memory,
    // while the cursor's pixels are packed. For a 32 x 32 bitmap, row 2 starts at pixel 64 and
    // takes 128 bytes.
    std::memcpy(&cursor.pixels[static_cast<size_t>(y) * desc.Width], bitmap->Row(y), desc.Width * 4);
  }
  // A new bitmap does not show the cursor by itself; ShowCursor alone decides that, and its last
  // setting is carried over.
  cursor.visible = cursorVisible_;
  testing::SetCursor(cursor);
  return D3D_OK;
}

void Device::SetCursorPosition(int X, int Y, DWORD) {
  Platform::D3D9Testing::CursorState cursor = Platform::D3D9Testing::Cursor();
  cursor.x = X;
  cursor.y = Y;
  testing::SetCursor(cursor);
}

// Returns the setting from before the call. A nonzero argument is stored as TRUE, so a later
// return value is TRUE or FALSE whatever the caller passed.
BOOL Device::ShowCursor(BOOL bShow) {
  BOOL previous = cursorVisible_;
  cursorVisible_ = bShow ? TRUE : FALSE;
  Platform::D3D9Testing::CursorState cursor = Platform::D3D9Testing::Cursor();
  cursor.visible = cursorVisible_;
  testing::SetCursor(cursor);
  return previous;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                          IDirect3DSwapChain9** pSwapChain) {
  if (!pPresentationParameters || !pSwapChain) return D3DERR_INVALIDCALL;
  *pSwapChain = nullptr;
  // Additional swap chains are windowed.
  if (!pPresentationParameters->Windowed) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS params = *pPresentationParameters;
  // The depth format is kept out of the check, which would otherwise test it because the head is
  // 0. The caller's flag goes back in before the parameters are written out.
  params.EnableAutoDepthStencil = FALSE;
  HRESULT hr = CheckPresentParameters(&params, 0);
  if (FAILED(hr)) return hr;
  // The injected fault is taken after the arguments have been checked, here and in the other
  // create methods, so a call with bad arguments does not use it up.
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  params.EnableAutoDepthStencil = pPresentationParameters->EnableAutoDepthStencil;
  *pPresentationParameters = params;
  *pSwapChain = new SwapChain(this, params, adapter_, false);
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) {
  if (!pSwapChain) return D3DERR_INVALIDCALL;
  *pSwapChain = nullptr;
  // The out pointer is cleared before this test, so a bad index leaves the caller with null rather
  // than an old value.
  if (iSwapChain >= swapChains_.size()) return D3DERR_INVALIDCALL;
  *pSwapChain = Own(static_cast<IDirect3DSwapChain9*>(swapChains_[iSwapChain]));
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  *ppBackBuffer = nullptr;
  if (iSwapChain >= swapChains_.size()) return D3DERR_INVALIDCALL;
  return swapChains_[iSwapChain]->GetBackBuffer(iBackBuffer, Type, ppBackBuffer);
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) {
  if (iSwapChain >= swapChains_.size()) return D3DERR_INVALIDCALL;
  return swapChains_[iSwapChain]->GetRasterStatus(pRasterStatus);
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD, const D3DGAMMARAMP* pRamp) {
  // The method returns nothing, so a null ramp or an index out of range is ignored without a sign
  // to the caller.
  if (pRamp && iSwapChain < gammaRamps_.size()) gammaRamps_[iSwapChain] = *pRamp;
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) {
  if (pRamp && iSwapChain < gammaRamps_.size()) *pRamp = gammaRamps_[iSwapChain];
}

// ---- Resources -------------------------------------------------------------------

HRESULT Device::CheckTextureArguments(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                      D3DPOOL pool, D3DRESOURCETYPE type) {
  (void)levels;
  // Shared by 2D and cube textures; a cube passes its edge length as both width and height.
  if (width == 0 || height == 0 || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight) {
    return D3DERR_INVALIDCALL;
  }
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Textures the device renders into must live in the DEFAULT pool.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
    return D3DERR_INVALIDCALL;
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_SCRATCH) {
    const D3DFORMAT display = ScreenOf(adapter_).mode.Format;
    // Only the render-target and depth-stencil bits are passed on, so that flags such as DYNAMIC
    // do not influence whether the format counts as supported.
    HRESULT check = d3d_->CheckDeviceFormat(adapter_, D3DDEVTYPE_HAL, display,
                                            usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL), type, format);
    if (FAILED(check)) return D3DERR_INVALIDCALL;
    // Cube maps have a power-of-two capability bit of their own. Where the bit is set, 256 x 100
    // is refused because of the 100. SCRATCH textures skip this rule and the device's format
    // check; for them a known format is enough.
    const bool pow2 = (type == D3DRTYPE_CUBETEXTURE ? caps_.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2
                                                    : caps_.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    if (pow2 && (!IsPow2(width) || !IsPow2(height))) return D3DERR_INVALIDCALL;
  } else if (!IsTextureFormat(format) && !IsDepthStencilFormat(format)) {
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

// Sums the mip levels of one face. At 4 bytes per pixel with unpadded rows, a 4 x 2 texture with
// three levels has 4 x 2, 2 x 1 and 1 x 1 pixels, which is 32 + 8 + 4 = 44 bytes.
static UINT64 ChainBytes(UINT width, UINT height, UINT levels, D3DFORMAT format) {
  UINT64 bytes = 0;
  for (UINT level = 0; level < levels; ++level) {
    // The shorter side reaches zero before the longer one, and a level is at least one pixel each
    // way.
    UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    // Widened before the multiplication, so that a large level does not overflow 32 bits.
    bytes += static_cast<UINT64>(RowPitch(format, w)) * RowCount(format, h);
  }
  return bytes;
}

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  // Shared handles are not supported, so any pointer for one is refused, here and in the other
  // resource creators.
  if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  HRESULT hr = CheckTextureArguments(Width, Height, Levels, Usage, Format, Pool, D3DRTYPE_TEXTURE);
  if (FAILED(hr)) return hr;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  // The requested Levels may be 0, which asks for a full chain; the real count has to be worked
  // out first, or the texture would be booked at zero bytes.
  UINT64 bytes = ChainBytes(Width, Height, TextureLevelCount(Width, Height, Levels, Usage), Format);
  // The booking is the last step that can refuse, so no later return leaves memory booked without
  // a texture.
  if (Pool == D3DPOOL_DEFAULT && !ReserveMemory(bytes)) return D3DERR_OUTOFVIDEOMEMORY;
  Texture* texture = new Texture(this, Width, Height, Levels, Usage, Format, Pool);
  // The object records exactly what was booked. For other pools nothing was booked, and the field
  // is left alone.
  if (Pool == D3DPOOL_DEFAULT) texture->bytes = bytes;
  *ppTexture = texture;
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
  if (!ppCubeTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  // Cube maps cannot serve as depth buffers here, although the shared check would let the usage
  // through to the format test.
  if (Usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
  HRESULT hr = CheckTextureArguments(EdgeLength, EdgeLength, Levels, Usage, Format, Pool, D3DRTYPE_CUBETEXTURE);
  if (FAILED(hr)) return hr;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  // Six faces, each with a full set of levels.
  UINT64 bytes = 6 * ChainBytes(EdgeLength, EdgeLength, TextureLevelCount(EdgeLength, EdgeLength, Levels, Usage),
                                Format);
  if (Pool == D3DPOOL_DEFAULT && !ReserveMemory(bytes)) return D3DERR_OUTOFVIDEOMEMORY;
  CubeTexture* texture = new CubeTexture(this, EdgeLength, Levels, Usage, Format, Pool);
  if (Pool == D3DPOOL_DEFAULT) texture->bytes = bytes;
  *ppCubeTexture = texture;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  if (!ppVertexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  // Vertex buffers may not be in the SCRATCH pool, which textures and plain surfaces may use.
  // Index buffers follow the same rule.
  if (Length == 0 || Pool > D3DPOOL_SCRATCH || Pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // A managed resource cannot be dynamic; textures and index buffers are held to the same rule.
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  if (Pool == D3DPOOL_DEFAULT && !ReserveMemory(Length)) return D3DERR_OUTOFVIDEOMEMORY;
  VertexBuffer* buffer = new VertexBuffer(this, Length, Usage, FVF, Pool);
  if (Pool == D3DPOOL_DEFAULT) buffer->bytes = Length;
  *ppVertexBuffer = buffer;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
  if (!ppIndexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppIndexBuffer = nullptr;
  if (Length == 0 || Pool >= D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Indices are 16 or 32 bits wide, and no other format makes an index buffer.
  if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  if (Pool == D3DPOOL_DEFAULT && !ReserveMemory(Length)) return D3DERR_OUTOFVIDEOMEMORY;
  IndexBuffer* buffer = new IndexBuffer(this, Length, Usage, Format, Pool);
  if (Pool == D3DPOOL_DEFAULT) buffer->bytes = Length;
  *ppIndexBuffer = buffer;
  return D3D_OK;
}

HRESULT Device::CreateSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool lockable,
                              IDirect3DSurface9** ppSurface) {
  // Common end of the three surface creators. They have already checked size, format and pool and
  // cleared *ppSurface, so a fault or a lack of memory leaves null there.
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateResource);
  if (FAILED(fault)) return fault;
  UINT64 bytes = static_cast<UINT64>(RowPitch(format, width)) * RowCount(format, height);
  // Only DEFAULT-pool surfaces count against the adapter's memory; an offscreen surface in system
  // memory is not limited here.
  if (pool == D3DPOOL_DEFAULT && !ReserveMemory(bytes)) return D3DERR_OUTOFVIDEOMEMORY;
  D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  Surface* surface = new Surface(this, desc, lockable, nullptr, nullptr);
  if (pool == D3DPOOL_DEFAULT) surface->bytes = bytes;
  *ppSurface = surface;
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle) {
  (void)MultisampleQuality;
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  if (Width == 0 || Height == 0 || !IsRenderTargetFormat(Format)) return D3DERR_INVALIDCALL;
  if (FAILED(d3d_->CheckDeviceMultiSampleType(adapter_, D3DDEVTYPE_HAL, Format, TRUE, MultiSample, nullptr))) {
    return D3DERR_INVALIDCALL;
  }
  return CreateSurface(Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, Lockable != FALSE, ppSurface);
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                          D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard,
                                          IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
  (void)MultisampleQuality;
  (void)Discard;
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  if (Width == 0 || Height == 0 || !IsDepthStencilFormat(Format)) return D3DERR_INVALIDCALL;
  if (FAILED(d3d_->CheckDeviceMultiSampleType(adapter_, D3DDEVTYPE_HAL, Format, TRUE, MultiSample, nullptr))) {
    return D3DERR_INVALIDCALL;
  }
  // Lockability follows from the format, as it does for the automatic depth buffer.
  return CreateSurface(Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                       Format == D3DFMT_D16_LOCKABLE, ppSurface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  // Offscreen surfaces may be in DEFAULT, SYSTEMMEM or SCRATCH, but not in MANAGED.
  if (Width == 0 || Height == 0 || Pool == D3DPOOL_MANAGED || Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (!IsTextureFormat(Format) && !IsRenderTargetFormat(Format)) return D3DERR_INVALIDCALL;
  // Usage 0 means that SetRenderTarget and SetDepthStencilSurface will both refuse such a surface,
  // even if its format could be rendered to. It can be locked in any pool.
  return CreateSurface(Width, Height, Format, 0, Pool, true, ppSurface);
}

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
  if (RenderTargetIndex >= kRenderTargets) return D3DERR_INVALIDCALL;
  Surface* target = static_cast<Surface*>(pRenderTarget);
  // Index 0 must keep a target, since viewport and scissor are derived from it; null on a higher
  // index unbinds that target.
  if (!target && RenderTargetIndex == 0) return D3DERR_INVALIDCALL;
  if (target && !(target->desc().Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  Bind(renderTargets_[RenderTargetIndex], target);
  // Changing target 0 discards the viewport and scissor rectangle the application had set, so they
  // must be set again after this call. The target is not null here, as the test above refused
  // that.
  if (RenderTargetIndex == 0) {
    viewport_ = {0, 0, target->desc().Width, target->desc().Height, 0.0f, 1.0f};
    scissorRect_ = {0, 0, static_cast<LONG>(target->desc().Width), static_cast<LONG>(target->desc().Height)};
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
  if (!ppRenderTarget || RenderTargetIndex >= kRenderTargets) return D3DERR_INVALIDCALL;
  *ppRenderTarget = Own(renderTargets_[RenderTargetIndex]);
  // An empty slot is reported as NOTFOUND, unlike GetTexture, which returns success with a null
  // pointer.
  return *ppRenderTarget ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
  Surface* surface = static_cast<Surface*>(pNewZStencil);
  if (surface && !(surface->desc().Usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  // Null is allowed and leaves the device without a depth buffer.
  Bind(depthStencil_, surface);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
  if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
  *ppZStencilSurface = Own(depthStencil_);
  return *ppZStencilSurface ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::BeginScene() {
  // Scenes do not nest: a second BeginScene needs an EndScene or a Reset in between.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// ---- Fixed-function state ------------------------------------------------------

D3DMATRIX& Device::TransformSlot(D3DTRANSFORMSTATETYPE state) { return transforms_[state]; }

// The state number is used directly as an index by TransformSlot, so this is also the bounds
// check. The range 256 to 511 holds the world matrices; D3DTS_WORLDMATRIX(3) is 259.
static bool ValidTransform(D3DTRANSFORMSTATETYPE state) {
  DWORD s = static_cast<DWORD>(state);
  return s == D3DTS_VIEW || s == D3DTS_PROJECTION || (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) ||
         (s >= 256 && s < 512);
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
  TransformSlot(State) = *pMatrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
  if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
  *pMatrix = TransformSlot(State);
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
  // The new matrix is pMatrix x current.
  D3DMATRIX& current = TransformSlot(State);
  // The product goes into a separate matrix because each result row needs all the rows of the
  // current one; writing in place would spoil later sums. If pMatrix scales by 2 and the current
  // matrix moves x by 3, the result takes x = 1 to 2 and then to 5.
  D3DMATRIX result;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += pMatrix->m[r][k] * current.m[k][c];
      result.m[r][c] = sum;
    }
  }
  current = result;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
  if (!pViewport) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& target = renderTargets_[0]->desc();
  // The sums use 64 bits so that they cannot wrap: X = 0xFFFFFFFF with a width of 2 would give 1
  // in 32 bits and pass. The rectangle has to lie inside render target 0, and the depth range
  // inside 0 to 1 in rising order.
  if (pViewport->Width == 0 || pViewport->Height == 0 ||
      static_cast<UINT64>(pViewport->X) + pViewport->Width > target.Width ||
      static_cast<UINT64>(pViewport->Y) + pViewport->Height > target.Height || pViewport->MinZ < 0.0f ||
      pViewport->MaxZ > 1.0f || pViewport->MinZ > pViewport->MaxZ) {
    return D3DERR_INVALIDCALL;
  }
  viewport_ = *pViewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
  if (!pViewport) return D3DERR_INVALIDCALL;
  *pViewport = viewport_;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial) {
  if (!pMaterial) return D3DERR_INVALIDCALL;
  material_ = *pMaterial;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial) {
  if (!pMaterial) return D3DERR_INVALIDCALL;
  *pMaterial = material_;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  if (!pLight || pLight->Type < D3DLIGHT_POINT || pLight->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // A directional light has no range, so a negative value is ignored for that type.
  if (pLight->Type != D3DLIGHT_DIRECTIONAL && pLight->Range < 0.0f) return D3DERR_INVALIDCALL;
  // Creates the slot on first use. For an existing light only its properties are replaced, and it
  // stays enabled or disabled as it was.
  lights_[Index].light = *pLight;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* pLight) {
  auto found = lights_.find(Index);
  if (!pLight || found == lights_.end()) return D3DERR_INVALIDCALL;
  *pLight = found->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
  auto found = lights_.find(Index);
  // This happens on disabling too, so after either call GetLight finds the light.
  if (found == lights_.end()) {
    // Enabling an unset light sets the default: white, directional, +z.
    LightSlot slot;
    std::memset(&slot.light, 0, sizeof(slot.light));
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    slot.light.Direction = {0.0f, 0.0f, 1.0f};
    found = lights_.emplace(Index, slot).first;
  }
  found->second.enabled = Enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
  auto found = lights_.find(Index);
  if (!pEnable || found == lights_.end()) return D3DERR_INVALIDCALL;
  *pEnable = found->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD Index, const float* pPlane) {
  if (!pPlane || Index >= kClipPlanes) return D3DERR_INVALIDCALL;
  // Copies the whole row, so the caller's pointer must reach a full set of plane coefficients.
  std::memcpy(clipPlanes_[Index], pPlane, sizeof(clipPlanes_[Index]));
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD Index, float* pPlane) {
  if (!pPlane || Index >= kClipPlanes) return D3DERR_INVALIDCALL;
  std::memcpy(pPlane, clipPlanes_[Index], sizeof(clipPlanes_[Index]));
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  // Keeps the index inside the array. Gaps in the numbering are accepted and stored like real
  // states.
  if (static_cast<DWORD>(State) > D3DRS_BLENDOPALPHA) return D3DERR_INVALIDCALL;
  // The rule sees both the requested and the current value and decides what is stored, so
  // GetRenderState may return something other than what was last passed.
  renderStates_[State] = Platform::D3D9Testing::ApplyRenderStateRule(State, Value, renderStates_[State]);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
  if (!pValue || static_cast<DWORD>(State) > D3DRS_BLENDOPALPHA) return D3DERR_INVALIDCALL;
  *pValue = renderStates_[State];
  return D3D_OK;
}

// Packs the sparse sampler numbers into array indices: 0 to 15 stay as they are, D3DDMAPSAMPLER
// becomes 16 and the four vertex samplers become 17 to 20. Anything else gives -1, which callers
// must test before indexing the textures or sampler states.
int Device::SamplerIndex(DWORD sampler) {
  if (sampler < 16) return static_cast<int>(sampler);
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) {
    return static_cast<int>(16 + sampler - D3DDMAPSAMPLER);
  }
  return -1;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
  int index = SamplerIndex(Stage);
  if (!ppTexture || index < 0) return D3DERR_INVALIDCALL;
  *ppTexture = Own(textures_[index]);
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  int index = SamplerIndex(Stage);
  if (index < 0) return D3DERR_INVALIDCALL;
  if (pTexture) {
    // The interface does not tell which class is behind it, and DeviceChild must be reached
    // through the right one. If neither cast succeeds, child is null and the texture is refused,
    // which also protects BindUnknown.
    auto* texture = dynamic_cast<Texture*>(pTexture);
    auto* cube = dynamic_cast<CubeTexture*>(pTexture);
    DeviceChild* child = texture ? static_cast<DeviceChild*>(texture) : static_cast<DeviceChild*>(cube);
    // A texture must come from this device and from a pool it can sample; SYSTEMMEM and SCRATCH
    // textures cannot be bound.
    if (!child || child->device() != this || child->pool() == D3DPOOL_SYSTEMMEM ||
        child->pool() == D3DPOOL_SCRATCH) {
      return D3DERR_INVALIDCALL;
    }
  }
  BindUnknown(textures_[index], pTexture);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
  // The type is used as an index without translation. D3DTSS_CONSTANT is 32, which fits the 33
  // entries per stage.
  if (!pValue || Stage >= 8 || static_cast<DWORD>(Type) > D3DTSS_CONSTANT) return D3DERR_INVALIDCALL;
  *pValue = stageStates_[Stage][Type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  if (Stage >= 8 || static_cast<DWORD>(Type) > D3DTSS_CONSTANT) return D3DERR_INVALIDCALL;
  stageStates_[Stage][Type] = Value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
  int index = SamplerIndex(Sampler);
  // The highest type is 13, which fits the 14 entries per sampler.
  if (!pValue || index < 0 || static_cast<DWORD>(Type) > D3DSAMP_DMAPOFFSET) return D3DERR_INVALIDCALL;
  *pValue = samplerStates_[index][Type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  int index = SamplerIndex(Sampler);
  if (index < 0 || static_cast<DWORD>(Type) > D3DSAMP_DMAPOFFSET) return D3DERR_INVALIDCALL;
  samplerStates_[index][Type] = Value;
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
  if (!pNumPasses) return D3DERR_INVALIDCALL;
  // A failing rule ends the call with its own result before the stage states are looked at.
  const HRESULT ruled = Platform::D3D9Testing::CheckValidateRule(this);
  if (FAILED(ruled)) return ruled;
  for (UINT stage = 0; stage < 8; ++stage) {
    DWORD colorOp = stageStates_[stage][D3DTSS_COLOROP];
    // The first disabled stage ends the texture cascade, so its alpha operation and the stages
    // after it do not matter.
    if (colorOp == D3DTOP_DISABLE) break;
    // DISABLE is the lowest valid operation and has just been dealt with, so the first comparison
    // catches the value 0.
    if (colorOp < D3DTOP_DISABLE || colorOp > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    DWORD alphaOp = stageStates_[stage][D3DTSS_ALPHAOP];
    if (alphaOp < D3DTOP_DISABLE || alphaOp > D3DTOP_LERP) return D3DERR_UNSUPPORTEDALPHAOPERATION;
  }
  *pNumPasses = 1;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect) {
  if (!pRect) return D3DERR_INVALIDCALL;
  scissorRect_ = *pRect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
  if (!pRect) return D3DERR_INVALIDCALL;
  *pRect = scissorRect_;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL bSoftware) {
  // The switch exists for mixed devices alone; the others keep the mode chosen at creation.
  if (!(behaviorFlags_ & D3DCREATE_MIXED_VERTEXPROCESSING)) return D3DERR_INVALIDCALL;
  softwareVertexProcessing_ = bSoftware ? TRUE : FALSE;
  return D3D_OK;
}

// ---- Vertex input ------------------------------------------------------------------

static UINT DeclTypeBytes(BYTE type) {
  // Indexed by D3DDECLTYPE, so the order must follow that enumeration: FLOAT3 is type 2 and takes
  // 12 bytes.
  static const UINT bytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  // UNUSED comes right after the last real type, which makes it the bound of the table.
  return type < D3DDECLTYPE_UNUSED ? bytes[type] : 0;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
  if (!pVertexElements || !ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = nullptr;
  std::vector<D3DVERTEXELEMENT9> elements;
  // The caller passes no count; the list ends at the element with stream 0xFF, which is stored
  // along with the others.
  for (const D3DVERTEXELEMENT9* e = pVertexElements;; ++e) {
    // Bounds the walk over a list without an end marker. There is room for MAXD3DDECLLENGTH
    // elements and the marker.
    if (elements.size() >= MAXD3DDECLLENGTH + 1) return D3DERR_INVALIDCALL;
    elements.push_back(*e);
    if (e->Stream == 0xFF) {
      if (e->Type != D3DDECLTYPE_UNUSED) return D3DERR_INVALIDCALL;
      break;
    }
    // Offsets must be multiples of 4, and an element must end within the largest stride: with a
    // limit of 508, a FLOAT3 at offset 500 would end at 512 and is refused.
    if (e->Stream >= kStreams || e->Type >= D3DDECLTYPE_UNUSED || e->Method > D3DDECLMETHOD_LOOKUPPRESAMPLED ||
        e->Usage > D3DDECLUSAGE_SAMPLE || e->UsageIndex > MAXD3DDECLUSAGEINDEX || (e->Offset & 3) ||
        e->Offset + DeclTypeBytes(e->Type) > caps_.MaxStreamStride) {
      return D3DERR_INVALIDCALL;
    }
    // Leaves out the element just added, which would match itself. A usage and index pair may
    // occur once in the whole declaration, even across streams.
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
      if (elements[i].Usage == e->Usage && elements[i].UsageIndex == e->UsageIndex) return D3DERR_INVALIDCALL;
    }
  }
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateDeclaration);
  if (FAILED(fault)) return fault;
  *ppDecl = new VertexDeclaration(this, std::move(elements));
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
  Bind(declaration_, static_cast<VertexDeclaration*>(pDecl));
  // A declaration and an FVF code replace each other. Setting null leaves the FVF alone, just as
  // SetFVF(0) leaves the declaration.
  if (pDecl) fvf_ = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
  if (!ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = Own(declaration_);
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD FVF) {
  fvf_ = FVF;
  // Without this a declaration set earlier would stay bound beside the new FVF code.
  if (FVF) Bind(declaration_, static_cast<VertexDeclaration*>(nullptr));
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = fvf_;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
  if (StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  // A nonzero offset needs the device capability, even when no buffer is given.
  if (OffsetInBytes && !(caps_.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) return D3DERR_INVALIDCALL;
  if (pStreamData && (Stride > caps_.MaxStreamStride || (OffsetInBytes & 3))) return D3DERR_INVALIDCALL;
  StreamSource& stream = streams_[StreamNumber];
  Bind(stream.buffer, static_cast<VertexBuffer*>(pStreamData));
  // Unbinding a stream also clears its offset and stride, whatever the caller passed, so
  // GetStreamSource reports zeros.
  stream.offset = pStreamData ? OffsetInBytes : 0;
  stream.stride = pStreamData ? Stride : 0;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                UINT* pStride) {
  if (StreamNumber >= kStreams || !ppStreamData || !pOffsetInBytes || !pStride) return D3DERR_INVALIDCALL;
  const StreamSource& stream = streams_[StreamNumber];
  *ppStreamData = Own(stream.buffer);
  *pOffsetInBytes = stream.offset;
  *pStride = stream.stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
  // The two top bits are the flags for indexed and per-instance data, and the lower 30 hold the
  // count. A flag with a count of 3 passes; a flag alone is refused.
  if (StreamNumber >= kStreams || (Setting & 0x3FFFFFFF) == 0) return D3DERR_INVALIDCALL;
  streams_[StreamNumber].frequency = Setting;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) {
  if (StreamNumber >= kStreams || !pSetting) return D3DERR_INVALIDCALL;
  *pSetting = streams_[StreamNumber].frequency;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
  Bind(indices_, static_cast<IndexBuffer*>(pIndexData));
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
  if (!ppIndexData) return D3DERR_INVALIDCALL;
  *ppIndexData = Own(indices_);
  return D3D_OK;
}

// ---- Shaders -------------------------------------------------------------------------

HRESULT Device::ValidateShaderCode(const DWORD* code, bool pixel, std::vector<DWORD>* tokens,
                                   raster::ShaderProgram* program) {
  if (!code) return D3DERR_INVALIDCALL;
  // The API gives no length: the stream's own structure ends it, within
  // the longest stream a shader can have.
  const DWORD supported = pixel ? caps_.PixelShaderVersion : caps_.VertexShaderVersion;
  size_t length = 0;
  // Decoding does three jobs at once: it checks the code against the supported version, builds the
  // program and finds the length in tokens.
  if (!raster::DecodeShader(code, raster::kMaxShaderTokens, pixel, supported, program, &length))
    return D3DERR_INVALIDCALL;
  // The tokens are copied, so the application may free its own code once the shader is created.
  tokens->assign(code, code + length);
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  std::vector<DWORD> tokens;
  raster::ShaderProgram program;
  // The flag selects the shader kind and with it the version limit: false here, true in
  // CreatePixelShader.
  HRESULT hr = ValidateShaderCode(pFunction, false, &tokens, &program);
  if (FAILED(hr)) return hr;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateShader);
  if (FAILED(fault)) return fault;
  *ppShader = new VertexShader(this, std::move(tokens), std::move(program));
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  std::vector<DWORD> tokens;
  raster::ShaderProgram program;
  HRESULT hr = ValidateShaderCode(pFunction, true, &tokens, &program);
  if (FAILED(hr)) return hr;
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateShader);
  if (FAILED(fault)) return fault;
  *ppShader = new PixelShader(this, std::move(tokens), std::move(program));
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
  // Null unbinds the shader; SetPixelShader works the same way.
  Bind(vertexShader_, static_cast<VertexShader*>(pShader));
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = Own(vertexShader_);
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
  Bind(pixelShader_, static_cast<PixelShader*>(pShader));
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) {
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = Own(pixelShader_);
  return D3D_OK;
}

// Stores or reads `count` registers of `width` values of a constant file.
template <class T>
static HRESULT StoreConstants(T* file, UINT registers, UINT width, UINT start, UINT count, const T* from) {
  // Written as a subtraction because start + count could wrap: with 16 registers, start 8 and
  // count 0xFFFFFFFF would add up to 7. Testing start first keeps the subtraction from going below
  // zero. A start equal to the register count passes with a count of 0 and copies nothing.
  if (!from || start > registers || count > registers - start) return D3DERR_INVALIDCALL;
  // The offset is in values, not bytes: register 5 of a file with width 4 begins at value 20.
  std::memcpy(file + static_cast<size_t>(start) * width, from, sizeof(T) * count * width);
  return D3D_OK;
}

template <class T>
static HRESULT ReadConstants(const T* file, UINT registers, UINT width, UINT start, UINT count, T* to) {
  // Same range rule as StoreConstants. A refused read leaves the caller's buffer untouched.
  if (!to || start > registers || count > registers - start) return D3DERR_INVALIDCALL;
  std::memcpy(to, file + static_cast<size_t>(start) * width, sizeof(T) * count * width);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  // Vertex and pixel shaders have separate constant files, so setting a register for one does not
  // change the other.
  return StoreConstants<float>(vsConstantsF_, kVertexConstants, 4, StartRegister, Vector4fCount, pConstantData);
}
HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return ReadConstants<float>(vsConstantsF_, kVertexConstants, 4, StartRegister, Vector4fCount, pConstantData);
}
HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  return StoreConstants<int>(vsConstantsI_, 16, 4, StartRegister, Vector4iCount, pConstantData);
}
HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return ReadConstants<int>(vsConstantsI_, 16, 4, StartRegister, Vector4iCount, pConstantData);
}
HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  // Boolean registers hold one value each, hence the width of 1: start 3 with count 2 writes
  // entries 3 and 4.
  return StoreConstants<BOOL>(vsConstantsB_, 16, 1, StartRegister, BoolCount, pConstantData);
}
HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return ReadConstants<BOOL>(vsConstantsB_, 16, 1, StartRegister, BoolCount, pConstantData);
}
HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  return StoreConstants<float>(psConstantsF_, kPixelConstants, 4, StartRegister, Vector4fCount, pConstantData);
}
HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return ReadConstants<float>(psConstantsF_, kPixelConstants, 4, StartRegister, Vector4fCount, pConstantData);
}
HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  return StoreConstants<int>(psConstantsI_, 16, 4, StartRegister, Vector4iCount, pConstantData);
}
HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return ReadConstants<int>(psConstantsI_, 16, 4, StartRegister, Vector4iCount, pConstantData);
}
HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  return StoreConstants<BOOL>(psConstantsB_, 16, 1, StartRegister, BoolCount, pConstantData);
}
HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return ReadConstants<BOOL>(psConstantsB_, 16, 1, StartRegister, BoolCount, pConstantData);
}

HRESULT Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
  // Tested before the pointer, so asking about an unsupported type with a null pointer gives
  // NOTAVAILABLE as well.
  if (Type != D3DQUERYTYPE_OCCLUSION && Type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
  // A null pointer asks whether the type is supported.
  if (!ppQuery) return D3D_OK;
  *ppQuery = new Query(this, Type);
  return D3D_OK;
}

}  // namespace d3d9sw
