/*
 * Places flare sprites on the line from the sun's screen position to its mirror image through the
 * centre and sets their opacity. Each Render projects the sun, tests one point for occlusion,
 * steps a timed fade with the answer, and scales the result by the angle between view direction
 * and sun. Init ties sizes, positions, opacities and times to tuning keys. It walks m_Flares, so
 * the flares must be added first, and its callbacks keep raw pointers to the system and the
 * flares, which have to outlive the links.
 */
#include "LensFlares.h"

#include "OccludedFlares.h"

#include <Camera.h>
#include <ComHolder.h>
#include <DeviceStateManager.h>
#include <Log.h>
#include <TuningControl.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const float kDegree = 0.017453292f;

// A NaN comes out as lo, because std::max keeps its first argument when the comparison fails.
float Clamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

// Creates the key with its default when missing; marks it in use.
void Default(TuningControl* tuning, const std::string& name, float value) {
  if (!tuning->Exists(name)) tuning->Get(name, value);
  tuning->FindOrCreateLeaf(name)->MarkUsed();
}

}  // namespace

void LensFlare::SetSize(int size) {
  m_nSize = size;
  m_pBillBoard->m_nSize = static_cast<unsigned>(size);
}

LensFlaresSystem::LensFlaresSystem(const D3DXMATRIX& sunMatrix, IDirect3DDevice9* device, unsigned centreX,
                                   unsigned centreY)
    : m_SunMatrix(sunMatrix), m_CentreX(centreX), m_CentreY(centreY), m_pDevice(device) {
  m_Timer.SetSpeed(1.0f);
}

LensFlaresSystem::~LensFlaresSystem() = default;

void LensFlaresSystem::SetShowHideTime(float hide, float show) {
  m_fHideTime = hide;
  m_fShowTime = show;
}

void LensFlaresSystem::SetHideAngles(float minDegrees, float maxDegrees) {
  m_fHideAngleMin = minDegrees * kDegree;
  m_fHideAngleMax = maxDegrees * kDegree;
}

void LensFlaresSystem::Init(const std::string& prefix, TuningControl* tuning, float sizeScale) {
  Default(tuning, prefix + "ShowTime", 1);
  Default(tuning, prefix + "HideTime", 1);
  // The hide key comes first to match the parameter order of SetShowHideTime.
  tuning->AddParameterLink(prefix + "HideTime", prefix + "ShowTime",
                           [this](float hide, float show) { SetShowHideTime(hide, show); });
  Default(tuning, prefix + "HideAngleMin", 0.5f);
  Default(tuning, prefix + "HideAngleMax", 7);
  tuning->AddParameterLink(prefix + "HideAngleMin", prefix + "HideAngleMax",
                           [this](float lo, float hi) { SetHideAngles(lo, hi); });
  for (size_t i = 0; i < m_Flares.size(); ++i) {
    LensFlare* flare = m_Flares[i].get();
    // The index is padded to two digits, so the first flare's keys start with "Flare00." after the
    // prefix.
    const std::string part = prefix + FormatString("Flare%.02i.", static_cast<int>(i));
    Default(tuning, part + "Size", 200);
    tuning->AddParameterLink(part + "Size",
                             [flare, sizeScale](float size) { flare->SetSize(static_cast<int>(size * sizeScale)); });
    // Defaults step by a tenth: 0.1 for the first flare, 0.5, the screen centre, for the fifth.
    Default(tuning, part + "Position", (i + 1) * 0.1f);
    tuning->AddParameterLink(part + "Position", [flare](float position) { flare->SetPosition(position); });
    Default(tuning, part + "Alpha", 1);
    tuning->AddParameterLink(part + "Alpha", [flare](float alpha) { flare->SetAlpha(alpha); });
  }
  tuning->AddParameterLink(prefix + "ShowDebugInfo", [this](float show) { SetShowDebugInfo(show); });
}

// The fade is timer / S while showing and 1 - timer / H while hiding. Both times start at zero and
// are divisors here, so SetShowHideTime must have run with positive values.
float LensFlaresSystem::UpdateFade(bool visible) {
  const double r = m_Timer.GetTime(), S = m_fShowTime, H = m_fHideTime;
  // The first call starts at the end of a fade, fully shown or fully hidden, so nothing fades in
  // or out on the first frame.
  if (m_bFirst) {
    if (visible) {
      m_Timer.SetTime(m_fShowTime);
    } else {
      m_Timer.SetTime(m_fHideTime);
      m_fFade = 0;
    }
    m_bFirst = false;
  }
  if (visible) {
    if (m_bHiding) {
      m_bHiding = false;
      m_bShowing = true;
      // Turning round in mid-fade keeps the brightness. With H = 2, S = 1 and 0.5 elapsed the fade
      // stands at 0.75; the timer is set to 0.75, and 0.75 / S carries on from there.
      m_Timer.SetTime(static_cast<float>((1 - r / H) * S));
    } else if (m_bShowing || m_fFade >= 0.01f) {
      if (m_Timer.GetTime() > S) {
        m_fFade = 1;
        m_bShowing = false;
      } else {
        m_fFade = static_cast<float>(m_Timer.GetTime() / S);
      }
    } else {
      // Coming from darkness, this call only starts the timer; the fade begins to rise at the next
      // one.
      m_bShowing = true;
      m_Timer.SetTime(0);
    }
    return m_fFade;
  }
  if (m_bShowing) {
    m_bHiding = true;
    m_bShowing = false;
    // The same conversion the other way: a quarter of the way into showing becomes three quarters
    // of the way into hiding.
    m_Timer.SetTime(static_cast<float>((1 - r / S) * H));
  } else if (!m_bHiding && m_fFade > 0.01f) {
    m_bHiding = true;
    m_Timer.SetTime(0);
  } else if (m_Timer.GetTime() > H) {
    m_fFade = 0;
    m_bHiding = false;
  } else {
    m_fFade = static_cast<float>(1 - m_Timer.GetTime() / H);
  }
  return m_fFade;
}

bool DrawOcclusionPoint(IDirect3DDevice9* device, const BillBoardVertex& point, DWORD* pixels) {
  *pixels = 0;
  ComHolder<IDirect3DQuery9> query;
  if (FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, query.Out())) || !query) return false;
  query->Issue(D3DISSUE_BEGIN);
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  device->SetFVF(kBillBoardFVF);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Source times zero plus destination times one leaves the picture as it was, and depth writes
  // are off, yet pixels that pass the depth test are still counted.
  states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(BillBoardVertex));
  states->PopStates();
  // The loop below holds the CPU until the GPU has the count. Any result but S_FALSE ends it,
  // error codes included.
  query->Issue(D3DISSUE_END);
  while (query->GetData(pixels, sizeof *pixels, D3DGETDATA_FLUSH) == S_FALSE) Sleep(0);
  return true;
}

float LensFlaresSystem::QueryVisibility(const BillBoardVertex& sunPoint) {
  DWORD pixels = 0;
  // Without a query the flares are hidden for this frame and the fade machine is not stepped.
  if (!DrawOcclusionPoint(m_pDevice, sunPoint, &pixels)) return 0;
  return UpdateFade(pixels != 0);
}

void LensFlaresSystem::Render(Camera* camera) {
  if (m_pOccludedSet) m_pOccludedSet->Render(camera);
  BillBoardVertex sun = {0, 0, 0, 0, 0xFF787878, 0xFF787878, 0, 0};
  BillBoard::ScreenPosition(m_pDevice, m_SunMatrix, &sun);
  const float cx = static_cast<float>(m_CentreX), cy = static_cast<float>(m_CentreY);
  // With the centre at (400, 300), a sun at (100, 200) is mirrored to (700, 400).
  const D3DXVECTOR2 mirrored(2 * cx - sun.x, 2 * cy - sun.y);
  D3DXVECTOR2 d(sun.x - cx, sun.y - cy);
  // A sun exactly at the centre has no direction; d stays zero and the angle becomes 0.
  if (D3DXVec2LengthSq(&d) > 0) D3DXVec2Normalize(&d, &d);
  float angle = std::asin(Clamp(-d.x, -1, 1));
  // asin covers only half a turn, so directions with negative y are folded into the other half: d
  // = (0.6, -0.8) gives -0.64, then -3.14 + 0.64 = -2.50.
  if (d.y < 0) angle = angle > 0 ? 3.1415927f - angle : -3.1415927f - angle;

  // A sun behind the viewer (w not above 0) is never visible.
  const bool inFront = sun.rhw > 0 && std::isfinite(sun.rhw);
  float v = inFront ? QueryVisibility(sun) : UpdateFade(false);

  float k = 1;
  if (camera) {
    camera->UpdateView();
    const D3DXMATRIX& view = camera->m_View;
    // The third column of the view matrix is the viewing direction in world space.
    D3DXVECTOR3 f(view._13, view._23, view._33), s;
    D3DXVec3Normalize(&f, &f);
    const D3DXVECTOR3 toSun = D3DXVECTOR3(m_SunMatrix._41, m_SunMatrix._42, m_SunMatrix._43) - *camera->GetPosition();
    D3DXVec3Normalize(&s, &toSun);
    const float a = std::acos(Clamp(D3DXVec3Dot(&f, &s), -1, 1));
    // Flares vanish when looking straight at the sun. With limits of 0.5 and 7 degrees, an angle
    // of 3.75 gives 3.25 / 6.5 = 0.5. Equal limits can give 0 / 0, which the next line turns into
    // 0.
    k = (a - m_fHideAngleMin) / (m_fHideAngleMax - m_fHideAngleMin);
    k = std::isnan(k) ? 0 : Clamp(k, 0, 1);
  }
  v *= k;
  // Written as a negation so that a NaN also returns.
  if (!(v > 0.01f)) return;
  for (const auto& flare : m_Flares) {
    const float t = flare->m_fPosition;
    BillBoard* billboard = flare->m_pBillBoard.get();
    // Only the translation is used, as a screen position: 0 is the sun, 1 its mirror image.
    // Between x = 100 and x = 700, t = 0.25 gives 250.
    std::memset(&billboard->m_Matrix, 0, sizeof billboard->m_Matrix);
    billboard->m_Matrix._41 = (1 - t) * sun.x + t * mirrored.x;
    billboard->m_Matrix._42 = (1 - t) * sun.y + t * mirrored.y;
    billboard->m_Alpha = static_cast<uint8_t>(Clamp(v * flare->m_fAlpha, 0, 1) * 255);
    billboard->m_fAngle = angle;
    billboard->Render();
  }
}
