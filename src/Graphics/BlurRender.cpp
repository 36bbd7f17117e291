/*
 * Blurs a texture by adding up many faint copies of it, each shifted by a small random offset, and
 * repeats this over several passes. The constructor sizes two work textures and refills a table of
 * random offsets that all instances share. SetTotalBlur or SetParameters chooses passes, copies
 * and spread; Apply then saves the device's target, runs Blur once per pass from one work texture
 * into the other, restores the target and returns the texture with the result. Blur packs as many
 * copies into one quad as the device has texture stages. A failure marks the object invalid, and
 * Apply returns null from then on.
 */
#include "BlurRender.h"

#include <Log.h>
#include <StartupGlobals.h>

#include <cmath>
#include <cstdlib>

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "ManagedTexture.h"
#include "NumericHelpers.h"

namespace {

// The class-wide sample table, refilled by every construction.
Startup::Global<std::vector<D3DXVECTOR2>> g_BlurSamples;

// Creates the table on first use if the start-up row has not done so yet, so callers need not care
// about that order.
std::vector<D3DXVECTOR2>& Samples() {
  if (!g_BlurSamples.IsConstructed()) g_BlurSamples.Construct();
  return *g_BlurSamples;
}

const size_t kSampleCount = 10000;
// Level of full strength, its iterations and steps, displacement per level above.
int g_FullLevel = 5;
int g_FullIterations = 5;
int g_FullSteps = 4;
float g_DisplacementPerLevel = 0.0001f;

// Maps 0 to 32767, the range of rand on Windows, to 0.0001 to 0.9999. Zero is kept out because its
// logarithm is infinite; the lower bound also limits a sample to about 4.3 either way.
float Uniform(int r) { return r * 0.9998f / 32767.0f + 0.0001f; }
float Angle(int r) { return r * 2.0f * kPi / 32767.0f; }

// Box-Muller method: the cosine of a random angle times a radius taken from a logarithm gives
// normally distributed values around zero. Instances already alive see the new values too.
void RefillSamples() {
  std::vector<D3DXVECTOR2>& samples = Samples();
  samples.clear();
  samples.reserve(kSampleCount);
  for (size_t i = 0; i < kSampleCount; ++i) {
    const int r1 = rand(), r2 = rand(), r3 = rand(), r4 = rand();
    const float x = std::cos(Angle(r4)) * std::sqrt(-2.0f * std::log(Uniform(r3)));
    const float y = std::cos(Angle(r2)) * std::sqrt(-2.0f * std::log(Uniform(r1)));
    samples.push_back(D3DXVECTOR2(x, y));
  }
}

// Clamps, then rounds to nearest: 0.25 gives 63.75 + 0.5, cut to 64.
BYTE WeightByte(float w) {
  if (w >= 1.0f) return 255;
  if (w > 0.0f) return static_cast<BYTE>(static_cast<int>(w * 255.0f + 0.5f));
  return 0;
}

// Two triangles. Each 0 or 1 picks a side of the quad and serves as the texture coordinate there
// as well.
const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

}  // namespace

void AddBlurRenderRows() {
  Startup::AddRow(
      Startup::BlurRenderList, [] { g_BlurSamples.Construct(); }, [] { g_BlurSamples.Destroy(); });
}

D3DXVECTOR2 CRandomBlur::GetSample(size_t index) { return Samples().at(index); }
size_t CRandomBlur::GetSampleCount() { return Samples().size(); }

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width,
                         bool useModulate)
    : m_pSource(source), m_pDevice(device), m_bModulate(useModulate) {
  DeviceStateManager::Instance();
  // The remaining members are not set up in this case; m_bValid makes Apply return before it uses
  // them.
  if (!device || !source) {
    m_bValid = false;
    return;
  }
  {
    ComHolder<IDirect3DSurface9> target;
    ComHolder<IDirect3DSurface9> depth;
    if (FAILED(device->GetRenderTarget(0, target.Out()))) Fail(__LINE__);
    if (FAILED(device->GetDepthStencilSurface(depth.Out()))) Fail(__LINE__);
  }
  D3DVIEWPORT9 viewport;
  if (FAILED(device->GetViewport(&viewport))) m_bValid = false;
  D3DSURFACE_DESC desc = {};
  source->GetLevelDesc(0, &desc);
  m_Width = desc.Width;
  m_Height = desc.Height;
  auto checkSize = [this] {
    if (m_Width == 0 || m_Height == 0)
      LogPrintf(MainLog, "CRandomBlur constructor. Width: %u; Height: %u\n", m_Width, m_Height);
  };
  checkSize();
  // The size passed in counts only when both parts are non-zero, and its sign is dropped;
  // otherwise the work textures take the size of the source.
  if (height != 0 && width != 0) {
    m_Height = static_cast<UINT>(std::abs(height));
    m_Width = static_cast<UINT>(std::abs(width));
  }
  checkSize();
  for (ComHolder<CManagedTexture>& work : m_pWork) {
    work.Reset(new CManagedTexture(m_Width, m_Height, desc.Format));
    work->AddRef();
  }
  m_Quad = {0, 0, static_cast<LONG>(m_Width), static_cast<LONG>(m_Height)};
  m_Viewport = {0, 0, m_Width, m_Height, 0.0f, 1.0f};
  checkSize();
  RefillSamples();
  g_FullLevel = 5;
  g_FullIterations = 5;
  g_FullSteps = 4;
  g_DisplacementPerLevel = 0.0001f;
  m_fModulateFactor = 1.0f;
  D3DCAPS9 caps = {};
  device->GetDeviceCaps(&caps);
  m_nStages = static_cast<int>(caps.MaxSimultaneousTextures);
  // Room for one coordinate pair per stage after the position: 8 stages give 20 floats, and the
  // stride below gives the same 80 bytes. The two must change together.
  m_nFloatsPerVertex = 4 + 2 * m_nStages;
  m_nStride = 16 + 8 * m_nStages;
  m_Vertices.assign(6 * m_nFloatsPerVertex, 0.0f);
}

CRandomBlur::~CRandomBlur() {
  ReleaseSaved();
}

void CRandomBlur::Fail(unsigned line) {
  LogPrintf(MainLog, "Error in %s, line %u\n", "BlurRender.cpp", line);
  m_bValid = false;
}

IDirect3DTexture9* CRandomBlur::GetWorkTexture(int index) {
  return m_pWork[index & 1] ? m_pWork[index & 1]->GetTexture() : nullptr;
}

void CRandomBlur::SetParameters(int iterations, int steps, float displacement) {
  m_nIterations = iterations < 0 ? 0 : iterations;
  m_nSteps = steps < 0 ? 0 : steps;
  m_fDisplacement = displacement;
}

// Below the full level the counts shrink in proportion and are cut to whole numbers: level 3 gives
// 3 passes of 2 copies, level 1 gives 1 pass of 0 copies, which Apply treats as no blur. From the
// full level on only the displacement grows: level 8 gives 0.000301.
void CRandomBlur::SetTotalBlur(int level) {
  if (level <= 0) {
    SetParameters(0, 0, 0.0f);
  } else if (level < g_FullLevel) {
    const float fraction = level * (1.0f / g_FullLevel);
    SetParameters(static_cast<int>(g_FullIterations * fraction), static_cast<int>(g_FullSteps * fraction), 0.000001f);
  } else {
    SetParameters(g_FullIterations, g_FullSteps, (level - g_FullLevel) * g_DisplacementPerLevel + 0.000001f);
  }
}

DWORD CRandomBlur::GetTextureFVF(int count) {
  if (count < 0 || count > 8) {
    LogPrintf(MainLog, "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
    return D3DFVF_XYZRHW;
  }
  return D3DFVF_XYZRHW | (static_cast<DWORD>(count) << D3DFVF_TEXCOUNT_SHIFT);
}

// Needs m_nSteps above zero, which Apply checks beforehand. Four copies weigh 0.25 each, so
// without modulation their sum keeps the brightness.
float CRandomBlur::Weight() const {
  float w = 1.0f / m_nSteps;
  if (m_bModulate) w *= m_fModulateFactor;
  return w;
}

// Offset subtracts this average so that the copies lie around the image without moving it as a
// whole. With 4 steps, pass 2 uses samples 8 to 11; the index wraps at the end of the table.
D3DXVECTOR2 CRandomBlur::PassMean(int pass) const {
  const std::vector<D3DXVECTOR2>& samples = Samples();
  D3DXVECTOR2 mean(0, 0);
  for (int j = 0; j < m_nSteps; ++j) mean += samples[(static_cast<size_t>(m_nSteps) * pass + j) % samples.size()];
  return mean / static_cast<float>(m_nSteps);
}

// Works in texture coordinates. The added half texel, 0.5 / 1024 at width 1024, lines texels up
// with pixels, as the quad's corners lie on whole coordinates.
D3DXVECTOR2 CRandomBlur::Offset(int pass, int copy, const D3DXVECTOR2& mean) const {
  const std::vector<D3DXVECTOR2>& samples = Samples();
  const D3DXVECTOR2& s = samples[(static_cast<size_t>(m_nSteps) * pass + copy) % samples.size()];
  return D3DXVECTOR2((s.x - mean.x) * m_fDisplacement + 0.5f / m_Width,
                     (s.y - mean.y) * m_fDisplacement + 0.5f / m_Height);
}

void CRandomBlur::ReleaseSaved() {
  m_pSavedTarget.Reset();
  m_pSavedDepth.Reset();
}

HRESULT CRandomBlur::SaveTarget() {
  ReleaseSaved();
  HRESULT result = D3D_OK;
  if (FAILED(m_pDevice->GetRenderTarget(0, m_pSavedTarget.Out()))) result = E_FAIL;
  // No depth-stencil surface bound is no failure.
  if (FAILED(m_pDevice->GetDepthStencilSurface(m_pSavedDepth.Out())) && m_pSavedDepth) result = E_FAIL;
  if (FAILED(m_pDevice->GetViewport(&m_SavedViewport))) result = E_FAIL;
  if (FAILED(result)) m_bValid = false;
  return result;
}

HRESULT CRandomBlur::RestoreTarget() {
  HRESULT result = D3D_OK;
  if (FAILED(m_pDevice->SetRenderTarget(0, m_pSavedTarget.Get())) || FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepth.Get()))) {
    Fail(__LINE__);
    result = E_FAIL;
  }
  // Must follow SetRenderTarget, which resets the viewport to the whole of the new target.
  if (FAILED(m_pDevice->SetViewport(&m_SavedViewport))) {
    Fail(__LINE__);
    result = E_FAIL;
  }
  ReleaseSaved();
  return result;
}

IDirect3DTexture9* CRandomBlur::Apply() {
  if (!m_bValid) return nullptr;
  SaveTarget();
  // With nothing to blur, the caller gets the source texture itself, not a copy.
  if (m_nSteps == 0 || m_nIterations == 0 || std::fabs(m_fDisplacement) < 0.0000001f) {
    if (FAILED(RestoreTarget())) return nullptr;
    return m_pSource;
  }
  IDirect3DTexture9* work0 = GetWorkTexture(0);
  IDirect3DTexture9* work1 = GetWorkTexture(1);
  HRESULT hr = work0 && work1 ? Blur(m_pSource, work0, 0) : E_FAIL;
  // The work textures swap roles: pass 1 reads 0 and writes 1, pass 2 reads 1 and writes 0. After
  // 5 passes the result is in texture 4 % 2 = 0. The source is read only by pass 0.
  for (int i = 1; SUCCEEDED(hr) && i < m_nIterations; ++i)
    hr = Blur(GetWorkTexture((i + 1) % 2), GetWorkTexture(i % 2), i);
  if (FAILED(hr)) {
    Fail(__LINE__);
    RestoreTarget();
    return nullptr;
  }
  if (FAILED(RestoreTarget())) return nullptr;
  return GetWorkTexture((m_nIterations - 1) % 2);
}

HRESULT CRandomBlur::Blur(IDirect3DTexture9* source, IDirect3DTexture9* destination, int pass) {
  ComHolder<IDirect3DSurface9> surface;
  HRESULT hr = destination->GetSurfaceLevel(0, surface.Out());
  if (SUCCEEDED(hr)) {
    hr = m_pDevice->SetRenderTarget(0, surface.Get());
    surface.Reset();
  }
  // Depth is not used here, and a bound depth surface smaller than the work texture would not be
  // valid with it.
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(nullptr);
  if (FAILED(hr)) {
    Fail(__LINE__);
    return hr;
  }
  hr = m_pDevice->SetViewport(&m_Viewport);
  if (FAILED(hr)) {
    D3DSURFACE_DESC desc = {};
    source->GetLevelDesc(0, &desc);
    LogPrintf(MainLog, "ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_Viewport.Width),
              static_cast<int>(m_Viewport.Height));
    LogPrintf(MainLog, " Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width),
              static_cast<int>(desc.Height));
    Fail(__LINE__);
    return hr;
  }
  // The copies are added to what is there, so the sum has to start from black.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->PushStates();
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZENABLE, FALSE);
  manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const float w = Weight();
  const D3DXVECTOR2 mean = PassMean(pass);
  for (int i = 0; i < m_nSteps;) {
    // With 4 stages, 7 copies are drawn as a quad of 4 and a quad of 3, while 5 copies become a
    // quad of 4 and a single one.
    if (m_nSteps - i < 2 || m_nStages < 2) {
      DrawSingleTextureQuad(Offset(pass, i, mean), source, w);
      ++i;
    } else {
      const int k = std::min(m_nStages, m_nSteps - i);
      DrawMultiTextureQuad(i, k, pass, source, w);
      i += k;
    }
  }
  manager->PopStates();
  return D3D_OK;
}

void CRandomBlur::DrawSingleTextureQuad(const D3DXVECTOR2& offset, IDirect3DTexture9* source, float weight) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->PushStates();
  // Shifted copies sample a little past the edge; mirroring gives them nearby pixels instead of
  // ones from the opposite side.
  manager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  manager->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  manager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, source);
  const BYTE g = WeightByte(weight);
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, g, g, g));
  manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // At full weight the texture passes unchanged; otherwise it is multiplied by the grey factor.
  manager->SetTextureStageState(0, D3DTSS_COLOROP,
                                std::fabs(1.0f - weight) < 0.00001f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZENABLE, FALSE);
  manager->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  float vertices[6][6];
  for (int v = 0; v < 6; ++v) {
    vertices[v][0] = static_cast<float>(kCorners[v][0] ? m_Quad.right : m_Quad.left);
    vertices[v][1] = static_cast<float>(kCorners[v][1] ? m_Quad.bottom : m_Quad.top);
    vertices[v][2] = 0.0f;
    vertices[v][3] = 1.0f;
    vertices[v][4] = offset.x + kCorners[v][0];
    vertices[v][5] = offset.y + kCorners[v][1];
  }
  m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, 24);
  m_pDevice->SetTexture(0, nullptr);
  manager->PopStates();
}

HRESULT CRandomBlur::DrawMultiTextureQuad(int first, int count, int pass, IDirect3DTexture9* source, float weight) {
  if (count < 2 || count > m_nStages) return E_FAIL;
  const D3DXVECTOR2 mean = PassMean(pass);
  for (int v = 0; v < 6; ++v) {
    float* vertex = &m_Vertices[v * m_nFloatsPerVertex];
    vertex[0] = static_cast<float>(kCorners[v][0] ? m_Quad.right : m_Quad.left);
    vertex[1] = static_cast<float>(kCorners[v][1] ? m_Quad.bottom : m_Quad.top);
    vertex[2] = 0.0f;
    vertex[3] = 1.0f;
    for (int j = 0; j < count; ++j) {
      const D3DXVECTOR2 offset = Offset(pass, first + j, mean);
      vertex[4 + 2 * j] = offset.x + kCorners[v][0];
      vertex[5 + 2 * j] = offset.y + kCorners[v][1];
    }
  }
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->PushStates();
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  manager->SetRenderState(D3DRS_ZENABLE, FALSE);
  manager->SetRenderState(D3DRS_DEPTHBIAS, 0);
  const BYTE g = WeightByte(weight);
  // The weight goes into alpha too: stage 0 gives texture times factor, and each later stage adds
  // its texture times the current alpha, so the quad yields the weighted sum of all its copies.
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(g, g, g, g));
  for (int j = 0; j < count; ++j) {
    manager->SetTextureStageState(j, D3DTSS_COLORARG1, j == 0 ? D3DTA_TEXTURE : D3DTA_CURRENT);
    manager->SetTextureStageState(j, D3DTSS_COLORARG2, j == 0 ? D3DTA_TFACTOR : D3DTA_TEXTURE);
    manager->SetTextureStageState(j, D3DTSS_COLOROP, j == 0 ? D3DTOP_MODULATE : D3DTOP_MODULATEALPHA_ADDCOLOR);
    manager->SetTextureStageState(j, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    manager->SetTextureStageState(j, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    manager->SetSamplerState(j, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    manager->SetSamplerState(j, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    manager->SetTextureStageState(j, D3DTSS_TEXCOORDINDEX, j);
    m_pDevice->SetTexture(j, source);
  }
  // Ends the stage chain after the last copy. There are only 8 stages, so a full set needs no end
  // mark.
  if (count < 8) {
    manager->SetTextureStageState(count, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(count, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  // Declares a coordinate set for each stage, not just the ones in use, because the stride covers
  // them all.
  m_pDevice->SetFVF(GetTextureFVF(m_nStages));
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), m_nStride);
  manager->PopStates();
  return D3D_OK;
}
