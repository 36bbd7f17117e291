// Techniques: ordered passes over a table of named effect variables.
#pragma once

#include <Engine/EffectVariable.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TuningControl;

// A technique's variable with the tuning names of its four components.
struct TechniqueVariable {
  EffectVariablePtr variable;
  std::string tuningNames[4];
};

typedef std::unordered_map<std::string, TechniqueVariable> TechniqueVariableTable;

// One recorded list of device changes; every entry reads its variable.
class Pass {
 public:
  enum VertexComponent { Position = 0, Normal = 1, TexCoord = 2, Tangent = 3, Binormal = 4, VertexComponentCount };

  struct StageEntry {
    int stage;
    int type;
    EffectVariablePtr variable;
  };
  struct RenderStateEntry {
    int state;
    EffectVariablePtr variable;
  };
  struct TextureEntry {
    int stage;
    EffectVariablePtr variable;
  };
  struct TransformEntry {
    int state;
    EffectVariablePtr variable;
  };
  struct PixelShaderEntry {
    DWORD matchValue;
    EffectVariablePtr matchVariable;
    IDirect3DPixelShader9* shader;
  };
  struct VertexShaderEntry {
    DWORD matchValue;
    EffectVariablePtr matchVariable;
    IDirect3DVertexShader9* shader;
    IDirect3DVertexDeclaration9* declaration;
  };
  struct ConstantEntry {
    int firstRegister;
    int kind;
    EffectVariablePtr variable;
    int arraySize;
  };

  Pass();
  Pass(const Pass& source);
  Pass& operator=(const Pass& source);
  ~Pass();

  void Clear();

  void AddLocalTextureStageState(int stage, int type, DWORD value, EffectVariablePtr variable = nullptr);
  void AddLocalSamplerState(int sampler, int type, DWORD value, EffectVariablePtr variable = nullptr);
  void AddLocalRenderState(int state, DWORD value, EffectVariablePtr variable = nullptr);
  void AddLocalTexture(int stage, EffectVariablePtr variable = nullptr);
  void AddLocalTransformationVariable(int state, EffectVariablePtr variable = nullptr);
  void AddLocalPixelShaderConstant(int firstRegister, int kind, const EffectVariable& value);
  void AddLocalVertexShaderConstant(int firstRegister, int kind, const EffectVariable& value);
  void AddPixelShaderConstant(int firstRegister, int kind, EffectVariablePtr variable, int arraySize);
  void AddVertexShaderConstant(int firstRegister, int kind, EffectVariablePtr variable, int arraySize);
  // The pass takes its own reference on the shader and declaration.
  void AddPixelShader(IDirect3DPixelShader9* shader, EffectVariablePtr matchVariable, DWORD matchValue);
  void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                       EffectVariablePtr matchVariable, DWORD matchValue);

  void SetVertexComponents(const std::vector<std::string>& names);
  void RebindVariables(const TechniqueVariableTable& table);
  void Apply() const;

  std::vector<StageEntry> m_TextureStageStates;
  std::vector<StageEntry> m_SamplerStates;
  std::vector<RenderStateEntry> m_RenderStates;
  std::vector<TextureEntry> m_Textures;
  std::vector<TransformEntry> m_Transforms;
  std::vector<PixelShaderEntry> m_PixelShaders;
  std::vector<VertexShaderEntry> m_VertexShaders;
  std::vector<ConstantEntry> m_PixelShaderConstants;
  std::vector<ConstantEntry> m_VertexShaderConstants;
  bool m_VertexComponents[VertexComponentCount];

 private:
  void AddReferences();
  void ReleaseReferences();
};

class Technique {
 public:
  Technique();
  Technique(const Technique& source);
  Technique& operator=(const Technique& source);
  ~Technique();

  void Clear();
  void SetEffectName(const std::string& name);
  std::string GetName() const { return m_Name; }
  unsigned long long GetId() const { return m_Id; }

  void DeclareVariable(const std::string& name, int passIndex, const std::string& tuningX = "",
                       const std::string& tuningY = "", const std::string& tuningZ = "",
                       const std::string& tuningW = "");
  // Creates a missing variable without declaring it.
  EffectVariablePtr GetVariable(const std::string& name);
  bool HasVariable(const std::string& name) const;

  void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
  void SetVector(const std::string& name, const D3DXVECTOR4& value);
  void SetMatrix(const std::string& name, const D3DXMATRIX& value);
  // Calls the begin-pass hook when set, then applies that pass.
  void ApplyPass(int index) const;
  typedef std::function<void(const Technique& technique, int pass)> BeginPassHook;
  void SetBeginPassHook(const BeginPassHook& hook) { m_BeginPassHook = hook; }

  void BindTuningVariables(TuningControl* tuning, const std::string& prefix);
  // The same tuning names, each change handed to `onChange` (a material's, which writes into the
  // material's technique of that moment).
  typedef std::function<void(const std::string& name, int component, float value)> MaterialTuningCallback;
  void BindMaterialTuningVariables(const MaterialTuningCallback& onChange, TuningControl* tuning,
                                   const std::string& prefix);

  unsigned long long m_Id;
  std::vector<Pass> m_Passes;
  TechniqueVariableTable m_Variables;
  std::unordered_map<std::string, std::set<int>> m_DeclaredNames;
  BeginPassHook m_BeginPassHook;
  std::string m_Name;
  std::string m_EffectName;

 private:
  void TakeNewId();

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // Logs every variable with its value.
  void PrintVariables() const;
  // Sets the tunable components once from prefix + tuning name, creating
  // missing tuning variables at 0; later changes do not reach the technique.
  void ApplyTuningValues(TuningControl* tuning, const std::string& prefix);
};

// Tuning change of component `component` of the technique's variable.
void OnTechniqueTuningChanged(Technique* technique, const std::string& name, int component, float value);
