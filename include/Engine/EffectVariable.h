// Named, typed values read by the entries of effect passes.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

class EffectVariable {
 public:
  enum Type {
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
  };

  EffectVariable(const std::string& name = "", const std::string& effectName = "");
  EffectVariable(const EffectVariable&) = default;
  EffectVariable& operator=(const EffectVariable&) = default;

  // Typed setters: store when untyped (taking the type) or of the same type.
  void SetDWORD(DWORD value);
  void SetVector(const D3DXVECTOR4& value);
  void SetMatrix(const D3DXMATRIX& value);
  void SetTexture(IDirect3DBaseTexture9* texture);
  // Always makes a vector array; the count is limited to the capacity.
  void SetVectorArray(const D3DXVECTOR4* data, unsigned long long count);
  // Makes a matrix array (the data stays the caller's); the count is limited
  // to the capacity.
  void SetMatrixArray(const D3DXMATRIX* data, unsigned long long count);

  DWORD m_dwValue = 0;
  D3DXVECTOR4 m_Vector;
  D3DXMATRIX m_Matrix;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  Type m_Type = TVUndefined;
  std::string m_Name;
  std::string m_EffectName;
  const D3DXMATRIX* m_pMatrixArray = nullptr;
  unsigned long long m_nMatrixCount = 0;
  const D3DXVECTOR4* m_pVectorArray = nullptr;
  unsigned long long m_nVectorCount = 0;
  unsigned long long m_nCapacity = 0;

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // Logs the type and value, without a line end.
  void Print() const;
  void SetEffectName(const std::string& name) { m_EffectName = name; }
  std::string GetName() const { return m_Name; }
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;

// A shared variable with empty names.
EffectVariablePtr MakeEffectVariable();
