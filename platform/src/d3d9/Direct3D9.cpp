// IDirect3D9 of the software device: adapters from the display
// description, caps, format checks and device creation.
#include <algorithm>
#include <cstring>

#include "Device.h"
#include "platform/d3d9_testing.h"

namespace d3d9sw {

// Fills a zeroed D3DCAPS9 for one adapter, so a field that isn't set below reads as "not
// supported". Most values are fixed; only the texture, stream offset, shader and group fields
// follow the description. The adapter index is used unchecked, so callers must pass it through
// ValidAdapter first.
D3DCAPS9 CapsOf(const Platform::DisplayDescription& description, UINT adapter) {
  const Platform::DisplayAdapter& a = description.adapters[adapter];
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.DeviceType = D3DDEVTYPE_HAL;
  caps.AdapterOrdinal = adapter;
  caps.Caps = D3DCAPS_READ_SCANLINE;
  caps.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
               D3DCAPS2_CANAUTOGENMIPMAP;
  caps.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO;
  caps.CursorCaps = D3DCURSORCAPS_COLOR;
  caps.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                 D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
                 D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
                 D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                           D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                           D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_FOGANDSPECULARALPHA;
  caps.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                    D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE |
                    D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                    D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                    D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  caps.ZCmpCaps = 0xFF;  // every D3DPCMPCAPS_
  caps.AlphaCmpCaps = 0xFF;
  caps.SrcBlendCaps = 0x3FFF;  // every D3DPBLENDCAPS_
  caps.DestBlendCaps = 0x3FFF;
  caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                   D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                     D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  // With only the POW2 bits set and no conditional bit beside them, Direct3D programs must keep 2D
  // and cube texture sizes to powers of two. Without the bits any size up to the maximum is
  // allowed.
  if (a.pow2Textures) {
    caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_CUBEMAP_POW2;
  }
  const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  caps.TextureFilterCaps = filters;
  caps.CubeTextureFilterCaps = filters;
  // Volume textures get the same point and linear filters, with the two anisotropic bits masked
  // out.
  caps.VolumeTextureFilterCaps = filters & ~(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
  caps.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                            D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
  caps.VolumeTextureAddressCaps = caps.TextureAddressCaps;
  caps.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP |
                  D3DLINECAPS_FOG;
  caps.MaxTextureWidth = 8192;
  caps.MaxTextureHeight = 8192;
  caps.MaxVolumeExtent = 2048;
  caps.MaxTextureRepeat = 8192;
  caps.MaxTextureAspectRatio = 8192;
  caps.MaxAnisotropy = 16;
  caps.MaxVertexW = 1e10f;
  caps.GuardBandLeft = -1e8f;
  caps.GuardBandTop = -1e8f;
  caps.GuardBandRight = 1e8f;
  caps.GuardBandBottom = 1e8f;
  caps.ExtentsAdjust = 1.0f;  // a pixel of guard against rounding
  caps.StencilCaps = 0x1FF;   // every D3DSTENCILCAPS_, two-sided included
  caps.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  caps.TextureOpCaps = 0x03FFFFFF;  // every D3DTEXOPCAPS_
  caps.MaxTextureBlendStages = 8;
  caps.MaxSimultaneousTextures = 8;
  caps.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                              D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  caps.MaxActiveLights = 8;
  caps.MaxUserClipPlanes = 6;
  caps.MaxVertexBlendMatrices = 4;
  caps.MaxVertexBlendMatrixIndex = 8;
  caps.MaxPointSize = 64.0f;
  caps.MaxPrimitiveCount = 0x00FFFFFF;
  caps.MaxVertexIndex = 0x00FFFFFF;
  caps.MaxStreams = 16;
  caps.MaxStreamStride = 255;
  // The low word carries the version and the high word tags it as a vertex shader, the layout
  // programs compare against D3DVS_VERSION. 0x0300 becomes 0xFFFE0300. The value must fit in 16
  // bits or it would run into the tag; pixel shaders below use the tag 0xFFFF.
  caps.VertexShaderVersion = 0xFFFE0000 | a.vertexShaderVersion;
  caps.MaxVertexShaderConst = 256;
  caps.PixelShaderVersion = 0xFFFF0000 | a.pixelShaderVersion;
  caps.PixelShader1xMaxValue = 65504.0f;
  caps.DevCaps2 = D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES | D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  if (a.streamOffset) caps.DevCaps2 |= D3DDEVCAPS2_STREAMOFFSET;
  caps.MaxNpatchTessellationLevel = 0.0f;
  caps.MasterAdapterOrdinal = a.masterAdapter;
  // Adapters that name the same master form a group. The loop counts the group and notes how many
  // members come before this adapter. With masters {0, 0, 2}, adapter 1 gets index 1, while
  // adapters 0 and 2 get index 0.
  UINT inGroup = 0, index = 0;
  for (UINT i = 0; i < description.adapters.size(); ++i) {
    if (description.adapters[i].masterAdapter == a.masterAdapter) {
      if (i == adapter) index = inGroup;
      ++inGroup;
    }
  }
  caps.AdapterOrdinalInGroup = index;
  // Only the master reports the size of the group, the others report 0. With masters {0, 0, 2} the
  // three adapters report 2, 0 and 1. CreateDevice relies on the 0 to turn away an adapter that is
  // no master.
  caps.NumberOfAdaptersInGroup = adapter == a.masterAdapter ? inGroup : 0;
  caps.DeclTypes = 0x3FF;  // every D3DDTCAPS_
  caps.NumSimultaneousRTs = 4;
  caps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                               D3DPTFILTERCAPS_MAGFLINEAR;
  // The limits that depend on shader model 3 switch on these two flags. An adapter with pixel
  // version 0x0200 gets 12 temporaries, 96 instruction slots and no flow control; one with 0x0300
  // gets 32, 512 and depths of 24 and 4. The VS20Caps values are the same for either version.
  bool vs3 = a.vertexShaderVersion >= 0x0300, ps3 = a.pixelShaderVersion >= 0x0300;
  caps.VS20Caps.Caps = D3DVS20CAPS_PREDICATION;
  caps.VS20Caps.DynamicFlowControlDepth = 24;
  caps.VS20Caps.NumTemps = 32;
  caps.VS20Caps.StaticFlowControlDepth = 4;
  caps.PS20Caps.Caps = ps3 ? 0x1F : D3DPS20CAPS_ARBITRARYSWIZZLE;
  caps.PS20Caps.DynamicFlowControlDepth = ps3 ? 24 : 0;
  caps.PS20Caps.NumTemps = ps3 ? 32 : 12;
  caps.PS20Caps.StaticFlowControlDepth = ps3 ? 4 : 0;
  caps.PS20Caps.NumInstructionSlots = ps3 ? 512 : 96;
  caps.VertexTextureFilterCaps = vs3 ? D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT : 0;
  caps.MaxVShaderInstructionsExecuted = vs3 ? 65535 : 0;
  caps.MaxPShaderInstructionsExecuted = ps3 ? 65535 : 0;
  caps.MaxVertexShader30InstructionSlots = vs3 ? 32768 : 0;
  caps.MaxPixelShader30InstructionSlots = ps3 ? 32768 : 0;
  return caps;
}

// The description is read once, here, and every later answer of this object comes from that
// reading. A description stored afterwards is seen by the next Direct3D object, not by this one.
Direct3D::Direct3D() : description_(Platform::GetDisplayDescription()) { ResetScreensIfIdle(); }

HRESULT Direct3D::QueryInterface(REFIID riid, void** out) {
  return QueryFrom(riid, out, {{&IID_IUnknown, this}, {&IID_IDirect3D9, this}});
}

UINT Direct3D::GetAdapterCount() { return static_cast<UINT>(description_.adapters.size()); }

// Takes the count from CapsOf, so device creation and the reported caps can't disagree. The result
// is 0 for an adapter that isn't its group's master, and the index must already be valid.
UINT Direct3D::AdaptersInGroup(UINT adapter) const {
  return CapsOf(description_, adapter).NumberOfAdaptersInGroup;
}

// Copies as much text as fits and always ends it with a zero. For a 32 byte buffer and 40
// characters, 31 are copied and out[31] becomes 0. The size must be at least 1, since size - 1
// would wrap around for 0.
static void CopyText(char* out, size_t size, const std::string& text) {
  size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// The GUID built here mixes in the adapter index as well as the ids, so two identical cards in one
// machine still get different identifiers. Vendor and device ids enter it cut to 16 bits, the
// index and the revision to 8.
HRESULT Direct3D::GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) {
  if (!ValidAdapter(Adapter) || !pIdentifier) return D3DERR_INVALIDCALL;
  const Platform::DisplayAdapter& a = description_.adapters[Adapter];
  // Cleared first because CopyText writes only the text and one terminator; the rest of each
  // character array would otherwise keep the caller's old bytes.
  std::memset(pIdentifier, 0, sizeof(*pIdentifier));
  CopyText(pIdentifier->Driver, sizeof(pIdentifier->Driver), a.driver);
  CopyText(pIdentifier->Description, sizeof(pIdentifier->Description), a.description);
  CopyText(pIdentifier->DeviceName, sizeof(pIdentifier->DeviceName), a.deviceName);
  pIdentifier->DriverVersion.QuadPart = static_cast<LONGLONG>(a.driverVersion);
  pIdentifier->VendorId = a.vendorId;
  pIdentifier->DeviceId = a.deviceId;
  pIdentifier->SubSysId = a.subSysId;
  pIdentifier->Revision = a.revision;
  // A stable identifier made from the ids.
  pIdentifier->DeviceIdentifier = {0xD7B71E3E, static_cast<WORD>(a.vendorId), static_cast<WORD>(a.deviceId),
                                   {0x8A, 0x6B, static_cast<BYTE>(Adapter), static_cast<BYTE>(a.revision),
                                    static_cast<BYTE>(a.subSysId), static_cast<BYTE>(a.subSysId >> 8),
                                    static_cast<BYTE>(a.subSysId >> 16), static_cast<BYTE>(a.subSysId >> 24)}};
  // Without D3DENUM_WHQL_LEVEL the level is not looked up.
  pIdentifier->WHQLLevel = (Flags & D3DENUM_WHQL_LEVEL) ? a.whqlLevel : 0;
  return D3D_OK;
}

// Keeps the order of the description, so a mode index means the same mode in each call on the same
// object. The list is built anew for every count and every enumeration step. An adapter with the
// default modes yields 32 entries for X8R8G8B8 and 32 for R5G6B5.
static std::vector<D3DDISPLAYMODE> ModesOf(const Platform::DisplayAdapter& a, D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  for (const Platform::DisplayMode& m : a.modes) {
    if (static_cast<D3DFORMAT>(m.format) == format) {
      modes.push_back({m.width, m.height, m.refreshRate, format});
    }
  }
  return modes;
}

UINT Direct3D::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) {
  // The return type has no room for an error, so a bad adapter looks like one without modes.
  if (!ValidAdapter(Adapter)) return 0;
  return static_cast<UINT>(ModesOf(description_.adapters[Adapter], Format).size());
}

HRESULT Direct3D::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) {
  if (!ValidAdapter(Adapter) || !pMode) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = ModesOf(description_.adapters[Adapter], Format);
  // Tested before the index, so a format without modes gives D3DERR_NOTAVAILABLE even for mode 0.
  // An index past the end of a list that has entries is the caller's mistake and gives
  // D3DERR_INVALIDCALL.
  if (modes.empty()) return D3DERR_NOTAVAILABLE;
  if (Mode >= modes.size()) return D3DERR_INVALIDCALL;
  *pMode = modes[Mode];
  return D3D_OK;
}

// The answer comes from the screen that ScreenOf holds for the adapter, not from the mode list in
// the description.
HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
  if (!ValidAdapter(Adapter) || !pMode) return D3DERR_INVALIDCALL;
  *pMode = ScreenOf(Adapter).mode;
  return D3D_OK;
}

// A bad adapter index is an invalid call; every other refusal is D3DERR_NOTAVAILABLE. Windowed
// devices may pair any display format with any accepted back buffer format, while full screen ones
// must pass two more tests at the end.
HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed) {
  if (!ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
  if (DevType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format means "same as the display", but only in a window. It has to be
  // replaced before the format check, which then judges the real format.
  if (BackBufferFormat == D3DFMT_UNKNOWN && bWindowed) BackBufferFormat = AdapterFormat;
  if (!IsBackBufferFormat(BackBufferFormat)) return D3DERR_NOTAVAILABLE;
  // Full screen: the back buffer matches the display (alpha may be added).
  if (!bWindowed && BackBufferFormat != AdapterFormat &&
      !(AdapterFormat == D3DFMT_X8R8G8B8 && BackBufferFormat == D3DFMT_A8R8G8B8)) {
    return D3DERR_NOTAVAILABLE;
  }
  // A full screen device has to switch to a mode, so the adapter must list at least one in this
  // format. A windowed device leaves the display as it is.
  if (!bWindowed && ModesOf(description_.adapters[Adapter], AdapterFormat).empty()) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Works in stages: first the query bits, which ask about abilities of the format, then
// depth-stencil use, then render target use, and last the plain resource type. Each stage that
// applies returns its own answer, so if both usage bits are set, the depth-stencil rules decide.
HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
  if (!ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
  // Lets tests make a format look unsupported. It covers 2D textures only, so the same format can
  // still pass as a cube texture or a surface, and it comes before the device type and display
  // format are looked at.
  if (RType == D3DRTYPE_TEXTURE && Platform::D3D9Testing::IsTextureFormatRefused(CheckFormat)) {
    return D3DERR_NOTAVAILABLE;
  }
  if (DeviceType != D3DDEVTYPE_HAL || !IsDisplayFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  const DWORD queries = D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_WRAPANDMIP | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                        D3DUSAGE_QUERY_LEGACYBUMPMAP | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE |
                        D3DUSAGE_QUERY_VERTEXTEXTURE;
  // These three abilities are refused whatever the format is.
  if (Usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_LEGACYBUMPMAP)) {
    return D3DERR_NOTAVAILABLE;
  }
  // Vertex shaders can sample just these two float formats.
  if ((Usage & D3DUSAGE_QUERY_VERTEXTEXTURE) && CheckFormat != D3DFMT_R32F && CheckFormat != D3DFMT_A16B16G16R16F) {
    return D3DERR_NOTAVAILABLE;
  }
  const bool floatFormat = CheckFormat == D3DFMT_R16F || CheckFormat == D3DFMT_G16R16F ||
                           CheckFormat == D3DFMT_A16B16G16R16F || CheckFormat == D3DFMT_R32F;
  // R32F can't be filtered or blended. The other three float formats go on to the later checks.
  if ((Usage & (D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)) && CheckFormat == D3DFMT_R32F) {
    return D3DERR_NOTAVAILABLE;
  }
  // The query bits are answered by now, so what is left in Usage describes how the resource will
  // be used. D3DUSAGE_QUERY_WRAPANDMIP has no test of its own and never causes a refusal.
  Usage &= ~queries;
  if (Usage & D3DUSAGE_DEPTHSTENCIL) {
    if (RType != D3DRTYPE_SURFACE && RType != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
    // The last two are depth formats too, but this device doesn't offer them.
    if (!IsDepthStencilFormat(CheckFormat) || CheckFormat == D3DFMT_D15S1 || CheckFormat == D3DFMT_D24X4S4) {
      return D3DERR_NOTAVAILABLE;
    }
    // The lockable 16 bit format is offered as a plain surface and not as a texture.
    return RType == D3DRTYPE_TEXTURE && CheckFormat == D3DFMT_D16_LOCKABLE ? D3DERR_NOTAVAILABLE : D3D_OK;
  }
  if (Usage & D3DUSAGE_RENDERTARGET) {
    // Apart from volume textures, the resource type makes no difference for a render target; the
    // format alone decides.
    if (RType == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
    return IsRenderTargetFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Volume textures have no case here and end in the default, in line with CapsOf, which sets no
  // volume bit in TextureCaps.
  switch (RType) {
    case D3DRTYPE_SURFACE:
      return IsTextureFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
      if (!IsTextureFormat(CheckFormat)) return D3DERR_NOTAVAILABLE;
      // The two packed YUV formats work as 2D textures but not as cube faces.
      if ((CheckFormat == D3DFMT_UYVY || CheckFormat == D3DFMT_YUY2) && RType == D3DRTYPE_CUBETEXTURE) {
        return D3DERR_NOTAVAILABLE;
      }
      // D3DOK_NOAUTOGEN is a success code: the texture can be created, but its mip levels won't be
      // generated. A caller that tests only with SUCCEEDED won't notice the difference from
      // D3D_OK.
      if ((Usage & D3DUSAGE_AUTOGENMIPMAP) && (IsBlockFormat(CheckFormat) || floatFormat)) return D3DOK_NOAUTOGEN;
      return D3D_OK;
    case D3DRTYPE_VERTEXBUFFER:
      return CheckFormat == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
      return CheckFormat == D3DFMT_INDEX16 || CheckFormat == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    default:
      return D3DERR_NOTAVAILABLE;
  }
}

// Accepts render target and depth-stencil formats alike, and gives the same answer for a window
// and full screen. The quality count is optional and is written only on success.
HRESULT Direct3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                             DWORD* pQualityLevels) {
  (void)Windowed;
  if (!ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsRenderTargetFormat(SurfaceFormat) && !IsDepthStencilFormat(SurfaceFormat)) return D3DERR_NOTAVAILABLE;
  // Multisampled surfaces are drawn with one sample per pixel.
  DWORD levels = 0;
  switch (MultiSampleType) {
    case D3DMULTISAMPLE_NONE:
    case D3DMULTISAMPLE_2_SAMPLES:
    case D3DMULTISAMPLE_4_SAMPLES:
      levels = 1;
      break;
    case D3DMULTISAMPLE_NONMASKABLE:
      // Four levels mean that the quality values 0 to 3 may be asked for; the types above have
      // only quality 0.
      levels = 4;
      break;
    default:
      return D3DERR_NOTAVAILABLE;
  }
  if (pQualityLevels) *pQualityLevels = levels;
  return D3D_OK;
}

// Each format is checked by itself. No rule ties the depth format to the color format, so a 16 bit
// target may go with a 24 bit depth buffer.
HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) {
  if (!ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL || !IsDisplayFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  if (!IsRenderTargetFormat(RenderTargetFormat) || !IsDepthStencilFormat(DepthStencilFormat)) {
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) {
  if (!ValidAdapter(Adapter)) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  // YUV surfaces can be converted from but not to: the target has to be a render target format,
  // while the source may be one or either YUV format.
  bool source = IsRenderTargetFormat(SourceFormat) || SourceFormat == D3DFMT_YUY2 || SourceFormat == D3DFMT_UYVY;
  return source && IsRenderTargetFormat(TargetFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
  if (!ValidAdapter(Adapter) || !pCaps) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  *pCaps = CapsOf(description_, Adapter);
  return D3D_OK;
}

// The handle encodes the adapter number, and DisplayAdapterOfMonitor turns it back.
HMONITOR Direct3D::GetAdapterMonitor(UINT Adapter) {
  if (!ValidAdapter(Adapter)) return nullptr;
  return Platform::DisplayMonitorHandle(Adapter);
}

// Checks the request first and builds the device last. The result pointer is cleared before any
// other check, so after a failure the caller finds null there and not a stale value.
HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) {
  if (!ppReturnedDeviceInterface) return D3DERR_INVALIDCALL;
  *ppReturnedDeviceInterface = nullptr;
  if (!ValidAdapter(Adapter) || !pPresentationParameters) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  // Tests can make device creation fail from here. The argument checks come first, so an invalid
  // call returns its own error without reaching this step.
  testing::PollFaultFile();
  HRESULT fault = testing::TakeFault(Platform::D3D9Testing::Fault::CreateDevice);
  if (FAILED(fault)) return fault;
  // Exactly one way of vertex processing must be chosen. The flags are masked out and compared
  // whole, so none at all (0) fails, and so do software and hardware together (0x20 | 0x40 =
  // 0x60).
  const DWORD processing = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return D3DERR_INVALIDCALL;
  }
  // The number of entries read from pPresentationParameters. For a group device the caller must
  // pass an array with one entry per adapter in the group: with masters {0, 0, 2}, two entries for
  // adapter 0. Group devices are full screen only, so one windowed entry rejects the call.
  UINT heads = 1;
  if (BehaviorFlags & D3DCREATE_ADAPTERGROUP_DEVICE) {
    heads = AdaptersInGroup(Adapter);
    if (heads == 0) return D3DERR_INVALIDCALL;  // not a group's master
    for (UINT i = 0; i < heads; ++i) {
      if (pPresentationParameters[i].Windowed) return D3DERR_INVALIDCALL;
    }
  }
  // The device needs a window from one of two places. For a group only the first entry is looked
  // at here.
  if (!hFocusWindow && !pPresentationParameters->hDeviceWindow) return D3DERR_INVALIDCALL;
  Device* device = new Device(this, Adapter, hFocusWindow, BehaviorFlags);
  HRESULT hr = device->Initialize(pPresentationParameters, heads);
  // Initialize reports failure through its result, after the object already exists. It is a
  // counted COM object, so it is given up with Release and not with delete, and the caller's
  // pointer stays null.
  if (FAILED(hr)) {
    device->Release();
    return hr;
  }
  *ppReturnedDeviceInterface = device;
  return D3D_OK;
}

}  // namespace d3d9sw

// Gives null, with no error code, when the program was built for another SDK version or when the
// display description says the machine has no Direct3D 9. Otherwise the caller owns the new object
// and gives it up with Release.
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
  if (SDKVersion != D3D_SDK_VERSION) return nullptr;
  if (!Platform::GetDisplayDescription().direct3D9) return nullptr;
  return new d3d9sw::Direct3D();
}
