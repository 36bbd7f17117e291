/*
 * Draws flares at points of the world in one of two ways, fixed when the set is made. With
 * occlusion, Render first runs Test, which projects a flare to the screen and records whether its
 * pixels pass, and DrawScreen turns that result into a timed fade, jitter and a screen-space quad.
 * Without occlusion, DrawWorld puts a quad into the scene itself, with depth testing and no fade.
 * Test has to run before DrawScreen, because the screen point and the visibility flag that
 * DrawScreen reads are left in the flare by Test.
 */
#include "OccludedFlares.h"

#include "LensFlares.h"

#include <Camera.h>
#include <DeviceStateManager.h>
#include <NumericHelpers.h>
#include <Object.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Rotation per pixel of screen x, as the flares have always turned.
const float kFlareDegree = 0.017444445f;

D3DXVECTOR3 Place(const OccludedFlare& flare) {
  return D3DXVECTOR3(flare.m_Matrix._41, flare.m_Matrix._42, flare.m_Matrix._43);
}

// Without a camera the distance is 0, so a flare with a positive maximum distance counts as in
// range and keeps its full size.
float DistanceTo(const OccludedFlare& flare, Camera* camera) {
  if (!camera) return 0;
  const D3DXVECTOR3 d = Place(flare) - *camera->GetPosition();
  return FastSqrt(D3DXVec3Dot(&d, &d));
}

void CopySource(OccludedFlare& flare) {
  if (flare.m_pSource) flare.m_Matrix = flare.m_pSource->m_World;
}

uint32_t Now(OccludedFlare& flare) { return static_cast<uint32_t>(flare.m_Timer.GetTime() * 1000.0); }

}  // namespace

OccludedFlare::OccludedFlare(IDirect3DDevice9* device, const std::string& image) {
  D3DXMatrixIdentity(&m_Matrix);
  m_pMap.reset(new BillBoard(device, image, m_Matrix, false));
}

OccludedFlareSet::OccludedFlareSet(IDirect3DDevice9* device, bool occlusion)
    : m_pDevice(device), m_bOcclusion(occlusion) {}

void OccludedFlareSet::Render(Camera* camera) {
  if (m_bOcclusion) Test(camera);
  for (const auto& flare : m_Flares) {
    if (m_bOcclusion)
      DrawScreen(*flare, camera);
    else
      DrawWorld(*flare, camera);
  }
}

void OccludedFlareSet::Test(Camera* camera) {
  D3DVIEWPORT9 viewport;
  m_pDevice->GetViewport(&viewport);
  for (const auto& entry : m_Flares) {
    OccludedFlare& flare = *entry;
    // Hidden until the last check passes: an enabled flare skipped below fades out in DrawScreen
    // at its stored point instead of vanishing at once.
    flare.m_bVisible = false;
    if (!flare.m_bEnabled || flare.m_nSize <= 1) continue;
    CopySource(flare);
    flare.m_Point = {0, 0, 0, 0, 0xFF787878, 0xFF787878, 0, 0};
    BillBoard::ScreenPosition(m_pDevice, flare.m_Matrix, &flare.m_Point);
    flare.m_FlooredPoint = flare.m_Point;
    flare.m_FlooredPoint.x = std::floor(flare.m_Point.x);
    flare.m_FlooredPoint.y = std::floor(flare.m_Point.y);
    const float x = flare.m_FlooredPoint.x, y = flare.m_FlooredPoint.y;
    const float depth = flare.m_Point.z * flare.m_Point.rhw;
    // The far edges are exclusive: a viewport 800 wide starting at 0 accepts floored x from 0 to
    // 799. The depth compared is z times rhw, not z alone.
    const bool inside = x >= static_cast<float>(viewport.X) && x < static_cast<float>(viewport.X + viewport.Width) &&
                        y >= static_cast<float>(viewport.Y) && y < static_cast<float>(viewport.Y + viewport.Height) &&
                        depth >= viewport.MinZ && depth <= viewport.MaxZ;
    if (!inside) continue;
    // The negated comparison also rejects a distance that is not a number.
    if (flare.m_bDistanceTest && !(DistanceTo(flare, camera) < flare.m_fMaxDistance)) continue;
    DWORD pixels = 0;
    flare.m_bVisible = DrawOcclusionPoint(m_pDevice, flare.m_Point, &pixels) && pixels > 0;
  }
}

void OccludedFlareSet::DrawScreen(OccludedFlare& flare, Camera* camera) {
  const uint32_t now = Now(flare);
  const float elapsed = static_cast<float>(now - flare.m_nLastUpdate);
  if (!flare.m_bVisible && flare.m_nAlpha != 0) {
    // Elapsed milliseconds become a share of 255: 50 ms of a 500 ms fade take off 25 (25.5
    // truncated), and the clamp stops the fall at 0.
    flare.m_nAlpha += static_cast<int>(elapsed / static_cast<float>(flare.m_nFadeOutTime) * -255.0f);
    flare.m_nAlpha = std::max(flare.m_nAlpha, 0);
  } else if (flare.m_bVisible && flare.m_nAlpha != flare.m_nMaxAlpha) {
    // The rate is 255 per fade-in time whatever the maximum is, so a maximum of 128 is reached in
    // about half that time.
    flare.m_nAlpha += static_cast<int>(elapsed / static_cast<float>(flare.m_nFadeInTime) * 255.0f);
    flare.m_nAlpha = std::min(flare.m_nAlpha, flare.m_nMaxAlpha);
  }
  if (flare.m_bEnabled && flare.m_nAlpha > 0) {
    float s = static_cast<float>(flare.m_nSize);
    BillBoardVertex point = flare.m_Point;
    if (flare.m_bJitter) {
      // After more than 100 ms the current jitter becomes the previous one and a new target is
      // drawn. Setting m_nLastJitter to m_nLastUpdate makes the blend start at 0, on the old
      // value, so nothing jumps.
      if (flare.m_nLastUpdate - flare.m_nLastJitter > 100) {
        const float strength = flare.m_fJitterStrength;
        flare.m_fPreviousSizeJitter = flare.m_fSizeJitter;
        // With rand() from 0 to 32767 this factor runs from -1 to just below 0, so a positive
        // range shrinks the flare; the offsets below run from -1 to just below 1.
        flare.m_fSizeJitter = flare.m_fSizeJitterRange * strength * (static_cast<float>(std::rand()) / 32767.5f - 1);
        flare.m_PreviousOffsetJitter[0] = flare.m_OffsetJitter[0];
        flare.m_PreviousOffsetJitter[1] = flare.m_OffsetJitter[1];
        flare.m_OffsetJitter[0] =
            flare.m_fOffsetJitterRangeX * strength * (2 * static_cast<float>(std::rand()) / 32767.5f - 1);
        flare.m_OffsetJitter[1] =
            flare.m_fOffsetJitterRangeY * strength * (2 * static_cast<float>(std::rand()) / 32767.5f - 1);
        flare.m_nLastJitter = flare.m_nLastUpdate;
      }
      // The blend factor stays within 0 to 1 because the gap is at most 100 ms here: 40 ms gives
      // 0.4 of the new jitter and 0.6 of the previous.
      const float e = static_cast<float>(flare.m_nLastUpdate - flare.m_nLastJitter) * 0.01f;
      flare.m_fInterpolation = e;
      s += e * flare.m_fSizeJitter + (1 - e) * flare.m_fPreviousSizeJitter;
      point.x += (1 - e) * flare.m_PreviousOffsetJitter[0] + e * flare.m_OffsetJitter[0];
      point.y += (1 - e) * flare.m_PreviousOffsetJitter[1] + e * flare.m_OffsetJitter[1];
    }
    if (flare.m_bDistanceTest) {
      const float d = DistanceTo(flare, camera);
      // Out of range: not drawn, and the clock of the last update stays.
      if (d > flare.m_fMaxDistance) return;
      const float half = flare.m_fMaxDistance * 0.5f;
      // Full size up to half the maximum distance, then a linear fall to 0: with a maximum of
      // 1000, a distance of 750 gives 2 - 750 / 500 = 0.5.
      if (d > half) s *= 2 - d / half;
    }
    if (s >= 1) {
      // The turn follows the jittered screen x: at a rate of 1, x = 90 gives about 1.57 radians, a
      // quarter turn, plus the fixed offset.
      const float angle = flare.m_fRotationRate * kFlareDegree * point.x + flare.m_fRotationOffset;
      const float c = std::cos(angle), sn = std::sin(angle), h = s * 0.5f;
      const float corners[4][2] = {{-h, -h}, {-h, h}, {h, -h}, {h, h}};
      const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
      for (int i = 0; i < 4; ++i) {
        const float x = corners[i][0], y = corners[i][1];
        flare.m_Vertices[i] = {point.x + x * c - y * sn, point.y + x * sn + y * c, 0, 1, 0xFFFFFFFF, 0, uv[i][0],
                               uv[i][1]};
      }
      BillBoard& map = *flare.m_pMap;
      map.m_Alpha = static_cast<uint8_t>(flare.m_nAlpha & 0xFF);
      map.m_bDepthTest = false;
      map.DrawQuad(flare.m_Vertices);
    }
  }
  // Reached also when the flare is disabled, faded out or too small, so its next fade step does
  // not count that whole pause as elapsed time.
  flare.m_nLastUpdate = now;
}

void OccludedFlareSet::DrawWorld(OccludedFlare& flare, Camera* camera) {
  if (!flare.m_bEnabled) return;
  CopySource(flare);
  DeviceStateManager* states = DeviceStateManager::Instance();
  const D3DXVECTOR3 p = Place(flare);
  const float size = static_cast<float>(flare.m_nSize);
  D3DXVECTOR3 r, u;
  if (camera) {
    const D3DXVECTOR3 eye = *camera->GetPosition();
    // The horizontal direction from eye to flare, turned by 90 degrees: an eye at the origin and a
    // flare at (10, 0, 0) give (0, 10, 0). With z as the other axis the quad stays upright
    // whatever the camera's pitch.
    const D3DXVECTOR3 across(-(p.y - eye.y), p.x - eye.x, 0);
    D3DXVec3Normalize(&r, &across);
    r *= size;
    u = D3DXVECTOR3(0, 0, size);
  } else {
    // With row vectors, the first two columns of view times projection are the world directions of
    // screen x and y; normalizing removes the projection's scale.
    const D3DXMATRIX m = D3DXMATRIX(states->GetTransform(D3DTS_VIEW)) * D3DXMATRIX(states->GetTransform(D3DTS_PROJECTION));
    const D3DXVECTOR3 first(m._11, m._21, m._31), second(m._12, m._22, m._32);
    D3DXVec3Normalize(&r, &first);
    D3DXVec3Normalize(&u, &second);
    r *= size;
    u *= size;
  }
  struct WorldVertex {
    D3DXVECTOR3 position, normal;
    float u, v;
  };
  const D3DXVECTOR3 up(0, 0, 1);
  // The corners lie on the axes, so the quad is a diamond and the size is half its diagonal. Its
  // two triangles share the edge from p + u to p - u.
  const WorldVertex vertices[4] = {{p - r, up, 0, 0}, {p + u, up, 0, 1}, {p - u, up, 1, 0}, {p + r, up, 1, 1}};
  BillBoard& map = *flare.m_pMap;
  map.m_Alpha = static_cast<uint8_t>(flare.m_nMaxAlpha & 0xFF);
  map.m_bDepthTest = true;
  states->PushStates();
  map.SetRenderStates();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  states->SetTransform(D3DTS_WORLD, &identity);
  D3DMATERIAL9 white;
  std::memset(&white, 0, sizeof white);
  white.Diffuse = white.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  white.Power = 1;
  m_pDevice->SetMaterial(&white);
  m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, flare.m_Indices, D3DFMT_INDEX16, vertices,
                                    sizeof(WorldVertex));
  states->PopStates();
  flare.m_nLastUpdate = Now(flare);
}
