#include "ObjectText.h"

#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"

#include <cmath>

std::string GetVertexFormatText(Mesh* mesh) {
  const DWORD f = mesh->GetFVF();
  std::string text = "S: ";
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
  static const char* const kSizes[4] = {"(2) ", "(3) ", "(4) ", "(1) "};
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

float Object::GetAnimationTime() {
  if (!m_bRunning) return 0.0f;
  const double time = m_AnimationTimer.GetTime();
  const double within = m_fRangeLength > 0.0f ? std::fmod(time, static_cast<double>(m_fRangeLength)) : 0.0;
  return static_cast<float>((within + m_fRangeStart) * 1000.0);
}

void Object::DumpHierarchy(const std::string& indent) {
  LogPrintf(MainLog, "%s%s\n", indent.c_str(), m_Name.c_str());
  for (Object* child : m_Children) child->DumpHierarchy(indent + "\t");
}
