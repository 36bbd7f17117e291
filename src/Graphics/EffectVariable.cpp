/*
 * Holds one named effect constant together with the type of value it carries. The single-value
 * setters fix the type on first use and silently ignore a later value of another type, while the
 * array setters switch the type unconditionally and cut the count to the capacity.
 */
#include <Engine/EffectVariable.h>

#include "Log.h"

EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : m_Vector(0.0f, 0.0f, 0.0f, 0.0f), m_Name(name), m_EffectName(effectName) {
  D3DXMatrixIdentity(&m_Matrix);
}

void EffectVariable::SetDWORD(DWORD value) {
  // After SetDWORD, for example, a SetVector call returns with type and value unchanged.
  if (m_Type != TVUndefined && m_Type != TVDWORD) return;
  m_Type = TVDWORD;
  m_dwValue = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4& value) {
  if (m_Type != TVUndefined && m_Type != TVVector) return;
  m_Type = TVVector;
  m_Vector = value;
}

void EffectVariable::SetMatrix(const D3DXMATRIX& value) {
  if (m_Type != TVUndefined && m_Type != TVMatrix) return;
  m_Type = TVMatrix;
  m_Matrix = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* texture) {
  if (m_Type != TVUndefined && m_Type != TVTexture) return;
  m_Type = TVTexture;
  m_pTexture = texture;
}

void EffectVariable::SetVectorArray(const D3DXVECTOR4* data, unsigned long long count) {
  m_Type = TVVectorArray;
  // Only the pointer is kept, so the caller's array must live as long as this variable is read.
  m_pVectorArray = data;
  if (count > m_nCapacity) {
    LogPrintf(MainLog, "Error: constant float4 vector array too big (%llu > %llu) [%s: %s]\n", count, m_nCapacity,
              m_EffectName.c_str(), m_Name.c_str());
    count = m_nCapacity;
  }
  m_nVectorCount = count;
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* data, unsigned long long count) {
  // With a capacity of 8, a count of 10 is logged and stored as 8.
  if (count > m_nCapacity) {
    LogPrintf(MainLog, "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n",
              static_cast<unsigned>(count), static_cast<unsigned>(m_nCapacity), m_EffectName.c_str(), m_Name.c_str());
    count = m_nCapacity;
  }
  m_Type = TVMatrixArray;
  m_pMatrixArray = data;
  m_nMatrixCount = count;
}

EffectVariablePtr MakeEffectVariable() { return std::make_shared<EffectVariable>(); }
