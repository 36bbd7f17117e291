/*
 * Turns scene objects into readable text and runs the on-screen inspector. A click goes through
 * OnMouseEvent, which tests the shared view list and leaves its choice in m_pSelected;
 * PrintSelectedObject then reads that pointer and writes the block to the debug overlay. The
 * selected object also carries debug-drawing flags, set and cleared together with the selection.
 * The camera distance appears only after SetCamera has been given a camera. The remaining
 * functions format vertex layouts, colours, matrices and the object tree, and give the animation
 * time.
 */
#include "ObjectText.h"

#include <map>

#include "Camera.h"
#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "Storage.h"

#include <cmath>

// Decodes the Direct3D format bits in order. For example, 0x112 gives "S: POSITION NORMAL
// TEXCOORD0(2) ": position 0x2, normal 0x10 and one texture set.
std::string GetVertexFormatText(Mesh* mesh) {
  const DWORD f = mesh->GetFVF();
  std::string text = "S: ";
  // The mask keeps just the position bits, which form one code rather than separate flags.
  switch (f & 0x400E) {
    case 0x2: text += "POSITION "; break;
    case 0x4: text += "POSITION_RHW "; break;
    case 0x6: text += "POSITION_B1 "; break;
    case 0x8: text += "POSITION_B2 "; break;
    case 0xA: text += "POSITION_B3 "; break;
    case 0xC: text += "POSITION_B4 "; break;
    case 0xE: text += "POSITION_B5 "; break;
    case 0x4002: text += "POSITION_W "; break;
    default: break;
  }
  if (f & 0x10) text += "NORMAL ";
  if (f & 0x40) text += "COLOR0 ";
  if (f & 0x80) text += "COLOR1 ";
  // Indexed by the two-bit size code, in which 0 means two floats and 3 means one, hence the
  // unusual order.
  static const char* const kSizes[4] = {"(2) ", "(3) ", "(4) ", "(1) "};
  // Bits 8 to 11 hold the number of sets; from bit 16 on, each set has two bits for its size.
  for (int i = 0; i < static_cast<int>((f >> 8) & 15); ++i)
    text += FormatString("TEXCOORD%i", i) + kSizes[(f >> (16 + 2 * i)) & 3];
  if (mesh->m_pMaterial && mesh->m_pMaterial->NeedsTangentSpace()) text += " S: TANGENT BINORMAL ";
  if (mesh->m_bHardwareSkinning && mesh->m_pBoneInfoBuffer) text += " S: TEXCOORD0(3) BLENDINDICES ";
  return text;
}

std::string FormatColour(float red, float green, float blue, float alpha) {
  return FormatString("%.2f %.2f %.2f %.2f", red, green, blue, alpha);
}

void LogMatrix(const D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row)
    LogPrintf(MainLog, "%f %f %f %f\n", m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
}

// Milliseconds within the playing range, or 0 when stopped. With start 2, length 3 and a clock at
// 7 s, the remainder 1 plus 2 gives 3000. A length of 0 stays at the start.
float Object::GetAnimationTime() {
  if (!m_bRunning) return 0.0f;
  const double time = m_AnimationTimer.GetTime();
  const double within = m_fRangeLength > 0.0f ? std::fmod(time, static_cast<double>(m_fRangeLength)) : 0.0;
  return static_cast<float>((within + m_fRangeStart) * 1000.0);
}

void Object::DumpHierarchy(const std::string& indent) {
  LogPrintf(MainLog, "%s%s\n", indent.c_str(), m_Name.c_str());
  // One more tab per level; the recursion ends only because the children form a tree without
  // loops.
  for (Object* child : m_Children) child->DumpHierarchy(indent + "\t");
}

// ---- The inspector ----

namespace {

// These six bits are switched as a group; other debug flags of the object are left alone.
const DWORD kDebugDrawingBits = 0x3F;
// Indexed by slot number, so the order must follow the slot constants. All three diffuse slots
// print the same letter.
const char* const kSlotLetters[kSlotCount] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

}  // namespace

// Holds the address of the shared list, not a copy, so views registered later can be picked too.
ObjectInspector::ObjectInspector() : m_pViews(&GetInspectionList()) {
  D3DXMatrixIdentity(&m_View);
  D3DXMatrixIdentity(&m_Projection);
  ReloadFont();
}

void ObjectInspector::ReloadFont() {
  // Beside the program, never in the working folder.
  m_Font.LoadFromFile((GetProgramFolder() + "NewFont.fnt").c_str());
  // The text points at this object's own font member; a copied inspector would still point at the
  // original's font, which is why copying is disabled.
  m_Text.m_pFont = &m_Font;
}

void ObjectInspector::SetCamera(Camera* camera) {
  if (!camera) return;
  m_pCamera = camera;
  // The matrices are copies and go stale when the camera moves until SetCamera is called again;
  // the distance is read through the pointer and stays current.
  m_View = camera->m_View;
  m_Projection = camera->m_Projection;
}

void ObjectInspector::OnMouseEvent(int kind, unsigned x, unsigned y) {
  if (kind == 1) {
    if (!m_pSelected) return;
    // The children receive the parent's new state instead of each flipping its own, so mixed
    // states become uniform.
    const bool visible = !m_pSelected->m_bVisible;
    m_pSelected->m_bVisible = visible;
    for (Object* child : m_pSelected->m_Children)
      if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return;
  }
  if (kind != 0) return;
  // A click at another pixel forgets the last pick, so the choice starts again from the nearest
  // hit.
  if (x != m_LastX || y != m_LastY) m_nLastPick = -1;
  const std::vector<CObjectInformation*>& views = *m_pViews;
  // Sorted by distance, nearest first; a multimap because two views can be equally far away.
  std::multimap<float, int> hits;
  for (size_t i = 0; i < views.size(); ++i) {
    float distance = 0.0f;
    if (views[i]->m_bInformationEnabled && views[i]->Pick(x, y, &distance) && distance > 0.0f)
      hits.emplace(distance, static_cast<int>(i));
  }
  // A click on nothing keeps the current selection.
  if (hits.empty()) return;
  auto chosen = hits.begin();
  for (auto it = hits.begin(); it != hits.end(); ++it) {
    if (it->second != m_nLastPick) continue;
    // With hits A, B, C from near to far and B picked last, C is next; after C it wraps round to
    // A. If the last pick is not among the hits, the nearest stays chosen.
    chosen = std::next(it) == hits.end() ? hits.begin() : std::next(it);
    break;
  }
  m_nLastPick = chosen->second;
  // Null for a view that is not a geometry object; picking one clears the selection.
  GeomObject* object = dynamic_cast<GeomObject*>(views[chosen->second]);
  // Choosing the selected object again deselects it, as happens when it is the only hit under the
  // pixel.
  if (object && object == m_pSelected) {
    m_pSelected->m_DebugFlags &= ~kDebugDrawingBits;
    m_pSelected = nullptr;
    return;
  }
  // The old object loses its flags before the pointer moves on, otherwise its debug drawing would
  // stay switched on.
  if (m_pSelected) m_pSelected->m_DebugFlags &= ~kDebugDrawingBits;
  m_pSelected = object;
  if (m_pSelected) m_pSelected->m_DebugFlags |= kDebugDrawingBits;
  m_LastX = x;
  m_LastY = y;
}

void ObjectInspector::PrintSelectedObject() {
  // A plain pointer without ownership: the selected object must outlive its selection.
  GeomObject* object = m_pSelected;
  if (!object) return;
  m_Text.Clear();
  CDebugInfo* info = CDebugInfo::Instance();
  const D3DXVECTOR3 position = *object->Object::GetPosition();
  info->Printf("Object: %s", object->Object::GetName().c_str());
  info->Printf("Position: %f, %f, %f", position.x, position.y, position.z);
  info->Printf("Animation time: %f", object->GetAnimationTime());
  if (m_pCamera) {
    const D3DXVECTOR3 offset = position - *m_pCamera->GetPosition();
    info->Printf("Distance from camera: %f", D3DXVec3Length(&offset));
  }
  if (object->m_pParent) info->Printf("Parent: %s", object->m_pParent->GetName().c_str());
  info->Printf("Visible: %s", object->IsVisible() ? "true" : "false");
  for (unsigned i = 0; i < object->m_Meshes.size(); ++i) {
    Mesh* mesh = object->m_Meshes[i];
    Material* material = mesh->m_pMaterial;
    std::string line = "Mesh " + std::to_string(i) + ": [faces: " + std::to_string(mesh->m_nFaces) +
                       "   vertices: " + std::to_string(mesh->m_nVertices);
    if (material) {
      line += "   material: " + material->GetName() + "   maps: ";
      const std::vector<MapSlot>& slots = material->m_Effect.m_Slots;
      // Bounded by the letter table as well as by the slot list, whichever is shorter.
      for (size_t slot = 0; slot < slots.size() && slot < kSlotCount; ++slot)
        if (slots[slot].present) line += kSlotLetters[slot];
    }
    // Passed as an argument, not as the format, since a material name may contain a percent sign.
    info->Printf("%s", line.c_str());
    if (material) info->Printf("   effect: %s", material->m_Effect.GetName().c_str());
    info->Printf("   format: %s\n", GetVertexFormatText(mesh).c_str());
    if (material) {
      const D3DMATERIAL9& m = material->m_Material;
      info->Printf("   material props: (D %s, A %s, S %s)",
                   FormatColour(m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a).c_str(),
                   FormatColour(m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a).c_str(),
                   FormatColour(m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a).c_str());
    }
    // The bracket opened before the face count is closed in either branch, with or without
    // metadata.
    if (material && !material->m_Metadata.is_null()) {
      info->Printf("   metadata: %s]", material->m_Metadata.dump().c_str());
    } else {
      info->Printf("]");
    }
  }
}
