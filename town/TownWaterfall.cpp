// The waterfall: its refraction and depth targets drawn every frame from a
// short object list, its materials reading them, and its own drawing after
// the water surface.
#include "Calvorda.h"
#include "Camera.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "ObjectList.h"
#include "RenderToTexture.h"
#include "Scene.h"

namespace {

const UINT kWaterfallTargetSize = 1024;

struct WaterfallEntry {
  // An empty name marks an entry that has foam only, which then gets the simple foam effect.
  const char* object;
  // The waterfall and the foam of one entry bind their variables under the same prefix.
  const char* prefix;
  const char* foam;
};
const WaterfallEntry kWaterfallEntries[] = {
    {"Waterfall_01", "Waterfall.", "Waterfall_foam_01"},
    {"", "Waterfall.Low.", "Water_low_foam_01"},
};

// Null when the object has no meshes or its first mesh has no material; callers must check.
Material* FirstMaterial(GeomObject* object) {
  return object->m_Meshes.empty() ? nullptr : object->m_Meshes[0]->m_pMaterial;
}

void SetPresent(Material* material, MapSlotIndex slot, bool present) {
  MapSlot& entry = material->m_Effect.m_Slots[slot];
  // The material is marked dirty only on a real change, so setting the same flag again costs
  // nothing.
  if (entry.present == present) return;
  entry.present = present;
  material->m_bDirty = true;
}

void ReplaceTextures(Map& map, IDirect3DBaseTexture9* texture) {
  // The map holds a list of textures, so the old one must go before the new one is added.
  map.m_Textures.clear();
  map.AddTexture(texture);
}

void RenderMeshes(GeomObject* object, IDirect3DDevice9* device) {
  for (unsigned i = 0; i < object->m_Meshes.size(); ++i) object->RenderMesh(device, i);
}

}  // namespace

// Creates the two targets, points the waterfall and foam materials at them and collects the
// objects for both drawing methods below. The environment and bump textures are read here, so they
// must already be loaded.
void Calvorda::InitWaterfall() {
  std::unique_ptr<CRenderToTexture> colour(new CRenderToTexture());
  std::unique_ptr<CRenderToTexture> depth(new CRenderToTexture());
  // The members are assigned only when both targets exist. On failure both stay null, the object
  // lists stay empty, and the underwater objects remain in the scene's queue.
  if (FAILED(colour->Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_UNKNOWN, nullptr)) ||
      FAILED(depth->Create(m_pd3dDevice, true, kWaterfallTargetSize, kWaterfallTargetSize, D3DFMT_R16F, nullptr)))
    return;
  m_pWaterfallColor = std::move(colour);
  m_pWaterfallDepth = std::move(depth);

  for (const WaterfallEntry& entry : kWaterfallEntries) {
    Material* waterfall = nullptr;
    if (*entry.object) {
      GeomObject* object = m_pMainScene->GetGeomObject(entry.object);
      if (!object) {
        LogPrintf(MainLog, "FAILED to find %s object.\n", entry.object);
        // This also skips the foam of the entry: without Waterfall_01, Waterfall_foam_01 is not
        // set up either.
        continue;
      }
      waterfall = FirstMaterial(object);
      if (waterfall) {
        for (MapSlotIndex slot : {kSlotProjection, kSlotEnvironment, kSlotEnvironmentAlpha, kSlotBump})
          SetPresent(waterfall, slot, true);
        SetPresent(waterfall, kSlotDiffuse, false);
        SetPresent(waterfall, kSlotDiffuseAlpha, false);
        waterfall->SetEffectNameTemplate("Waterfall.*");
        MaterialEffect& effect = waterfall->m_Effect;
        // The projection slot reads the refraction image and the environment alpha slot reads the
        // depth. RenderWaterTextures relies on the same pairing when it replaces the textures.
        effect.m_Projection.AddTexture(m_pWaterfallColor->GetTexture());
        effect.m_EnvironmentAlpha.AddTexture(m_pWaterfallDepth->GetTexture());
        if (effect.m_Environment.m_pCube.Get() != m_pWaterfallEnvironment.Get()) {
          effect.m_Environment.m_pCube.Share(m_pWaterfallEnvironment.Get());
          effect.m_Environment.m_bCubeComplete = true;
        }
        effect.m_Bump.AddTexture(m_pBumpTexture.Get());
        waterfall->BindTuningVariables(&m_Tuning, entry.prefix);
        m_WaterfallMaterials.push_back(waterfall);
      }
    }

    Material* foam = nullptr;
    if (GeomObject* object = m_pMainScene->GetGeomObject(entry.foam)) {
      foam = FirstMaterial(object);
    } else {
      LogPrintf(MainLog, "FAILED to find waterfall foam object: %s.\n", entry.foam);
    }
    if (foam) {
      // Only foam that has a waterfall material beside it reads the depth target. The second entry
      // names no waterfall, so Water_low_foam_01 takes the simple effect.
      if (waterfall) {
        SetPresent(foam, kSlotProjection, true);
        foam->SetEffectNameTemplate("WaterfallFoam");
        foam->m_Effect.m_Projection.AddTexture(m_pWaterfallDepth->GetTexture());
      } else {
        foam->SetEffectNameTemplate("WaterfallFoamSimple");
      }
      foam->BindTuningVariables(&m_Tuning, entry.prefix);
      m_FoamMaterials.push_back(foam);
    }

    if (!waterfall && !foam) continue;
    // Searches the whole scene by material, because objects other than the named ones may share
    // it. An object is added once for each matching mesh.
    for (GeomObject* object : FindGeomObjects(m_pMainScene, ".*"))
      for (Mesh* mesh : object->m_Meshes) {
        if (waterfall && mesh->m_pMaterial == waterfall) m_WaterfallObjects.push_back(object);
        if (foam && mesh->m_pMaterial == foam) {
          // Foam goes into both lists, so RenderWaterfallObjects draws it with the waterfall and
          // once more afterwards.
          m_WaterfallObjects.push_back(object);
          m_FoamObjects.push_back(object);
        }
      }
  }

  m_pUnderwaterHigh = std::make_shared<CObjectList>(m_pMainScene);
  // The filter is used for its side effect: each object it is given joins the refraction list. It
  // must be set before Rebuild.
  m_pUnderwaterHigh->m_Filter = [this](Object* object) {
    m_WaterfallRefraction.push_back(static_cast<GeomObject*>(object));
    return true;
  };
  m_pUnderwaterHigh->Rebuild();
  m_pUnderwaterHigh->SetText("Underwater_high.txt");
  for (GeomObject* object : FindGeomObjects(m_pMainScene, "Underwater_high.*")) {
    m_WaterfallRefraction.push_back(object);
    // Objects found by name are drawn only into the waterfall's targets, while those from the list
    // above stay in the scene's queue.
    RemoveRenderQueueObject(m_pMainScene->GetRenderQueue(), object);
  }

  m_pWaterfallDepthMaterial.reset(new Material());
  m_pWaterfallDepthMaterial->SetEffectNameTemplate("WaterfallDepth");

  // The defaults apply only where the key is absent, so tuned values are kept.
  if (!m_Tuning.Exists("Waterfall.ProjectionScale.x")) m_Tuning.Get("Waterfall.ProjectionScale.x", 0.9f);
  if (!m_Tuning.Exists("Waterfall.ProjectionScale.y")) m_Tuning.Get("Waterfall.ProjectionScale.y", 0.85f);
  m_Tuning.FindOrCreateLeaf("Waterfall.ProjectionScale.x")->MarkUsed();
  m_Tuning.FindOrCreateLeaf("Waterfall.ProjectionScale.y")->MarkUsed();
  m_Tuning.AddParameterLink("Waterfall.ProjectionScale.x", "Waterfall.ProjectionScale.y",
                            [this](float x, float y) { m_WaterfallProjectionScale = D3DXVECTOR3(x, y, 1.0f); });
  if (!m_Tuning.Exists("Waterfall.ReflectDepthFadeFactor")) m_Tuning.Get("Waterfall.ReflectDepthFadeFactor", 0.2f);
  m_Tuning.FindOrCreateLeaf("Waterfall.ReflectDepthFadeFactor")->MarkUsed();
  m_pWaterfallDepthMaterial->BindTuningVariables(&m_Tuning, "Waterfall.");
}

// Draws the refraction list twice, first in colour and then as depth, and afterwards passes on any
// changed textures. It has to run before RenderWaterfallObjects in a frame, since those materials
// read both targets.
void Calvorda::RenderWaterTextures() {
  Camera* camera = m_pMainScene->GetCurrentCamera();
  if (camera) {
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, m_WaterfallProjectionScale.x, m_WaterfallProjectionScale.y, 1.0f);
    const D3DXMATRIX projection = camera->m_Projection;
    // The scaling is applied after the projection, so it shrinks the image about its centre. At
    // 0.9 a point on the screen's edge lands at 0.9 of the half width, and the target shows about
    // 11 percent more than the screen across.
    D3DXMatrixMultiply(&camera->m_Projection, &projection, &scaling);
    camera->Activate();
    if (m_pWaterfallColor && SUCCEEDED(m_pWaterfallColor->BeginRender(true))) {
      for (GeomObject* object : m_WaterfallRefraction) RenderMeshes(object, m_pd3dDevice);
      m_pWaterfallColor->EndRender();
    }
    if (m_pWaterfallDepth && SUCCEEDED(m_pWaterfallDepth->BeginRender(true))) {
      for (GeomObject* object : m_WaterfallRefraction)
        for (unsigned i = 0; i < object->m_Meshes.size(); ++i) {
          Mesh* mesh = object->m_Meshes[i];
          Material* own = mesh->m_pMaterial;
          // The depth material is borrowed for a single draw. The mesh's own pointer must be
          // restored at once, because normal drawing uses the same mesh.
          mesh->m_pMaterial = m_pWaterfallDepthMaterial.get();
          object->RenderMesh(m_pd3dDevice, i);
          mesh->m_pMaterial = own;
        }
      m_pWaterfallDepth->EndRender();
    }
    // Later drawing uses this camera too, so the unscaled projection is put back and activated
    // again.
    camera->m_Projection = projection;
    camera->Activate();
  }

  // Targets made again after a device reset hand their new textures over.
  if (m_pWaterfallColor && m_pWaterfallDepth) {
    IDirect3DTexture9* colour = m_pWaterfallColor->GetTexture();
    IDirect3DTexture9* depth = m_pWaterfallDepth->GetTexture();
    // The first call only records the pointers, because InitWaterfall has already given these
    // textures to the materials.
    if (!m_bWaterfallTexturesSeen) {
      m_bWaterfallTexturesSeen = true;
      m_pSeenWaterfallColor = colour;
      m_pSeenWaterfallDepth = depth;
    } else if (colour != m_pSeenWaterfallColor || depth != m_pSeenWaterfallDepth) {
      m_pSeenWaterfallColor = colour;
      m_pSeenWaterfallDepth = depth;
      for (Material* material : m_WaterfallMaterials) {
        ReplaceTextures(material->m_Effect.m_Projection, colour);
        ReplaceTextures(material->m_Effect.m_EnvironmentAlpha, depth);
      }
      // Foam reads depth through its projection slot, where the waterfall has colour.
      for (Material* material : m_FoamMaterials) ReplaceTextures(material->m_Effect.m_Projection, depth);
    }
  }

  // Comes after the texture update, so the links run on materials that already hold the current
  // textures. Clearing the flag makes it happen once per request.
  if (m_bWaterfallReapplyPending) {
    m_Tuning.NotifyAll();
    m_bWaterfallReapplyPending = false;
  }
}

void Calvorda::RenderWaterfallObjects() {
  for (std::vector<GeomObject*>* list : {&m_WaterfallObjects, &m_FoamObjects})
    for (GeomObject* object : *list) {
      // The objects are visible only while they are drawn here. Hiding them again keeps the
      // ordinary scene pass from drawing them as well.
      object->SetVisible(true, true);
      RenderMeshes(object, m_pd3dDevice);
      object->SetVisible(false, true);
    }
}
