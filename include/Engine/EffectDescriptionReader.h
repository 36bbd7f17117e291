// Reads effect descriptions (XML) into effects.
#pragma once

#include <ComHolder.h>
#include <Engine/Effect.h>

#include <d3d9.h>

#include <map>
#include <string>
#include <vector>

// Declared by name only, since this header uses the type just through pointers.
class TiXmlElement;

// Keys compare as plain std::string, so names are case-sensitive.
typedef std::map<std::string, DWORD> NameTable;

class EffectDescriptionReader {
 public:
  struct ShaderConstantRecord {
    int reg;
    std::string type;
    std::string name;
    int count;
  };
  struct SamplerRecord {
    int stage;
    std::string name;
  };
  // Keeps a shader with the semantics and declaration that belong to it, while a named pixel
  // shader is stored alone.
  struct NamedVertexShader {
    ComHolder<IDirect3DVertexShader9> shader;
    std::vector<std::string> semantics;
    ComHolder<IDirect3DVertexDeclaration9> declaration;
  };

  EffectDescriptionReader();
  ~EffectDescriptionReader();
  // Not copyable: a copy would duplicate half-read state and aim a second reader at the same
  // effect through m_pEffect.
  EffectDescriptionReader(const EffectDescriptionReader&) = delete;
  EffectDescriptionReader& operator=(const EffectDescriptionReader&) = delete;

  bool Parse(const char* text, size_t length, Effect* effect);
  void ReadCondition(const TiXmlElement* element);

  // ReadEffectText logs these under the effect's path.
  std::vector<std::string> m_Messages;
  // Every text handed to the assembler or compiler, in reading order.
  std::vector<std::string> m_ShaderTexts;

  // Element readers.
  void ReadEffect(const TiXmlElement* element);
  // The element readers return nothing, so what they find can reach the others only through shared
  // state such as the members below; the order of calls matters.
  void ReadTechnique(const TiXmlElement* element);
  void ReadPass(const TiXmlElement* element);
  // The stage number travels as an argument to the nested readers, as no member holds a current
  // stage.
  void ReadStage(const TiXmlElement* element, int stage);
  void ReadTextureStageState(const TiXmlElement* element, int stage);
  void ReadSamplerState(const TiXmlElement* element, int stage);
  void ReadStageTexture(const TiXmlElement* element, int stage);
  void ReadRenderState(const TiXmlElement* element);
  void ReadTransform(const TiXmlElement* element);
  void ReadVertexShaderConstant(const TiXmlElement* element);
  void ReadPixelShaderConstant(const TiXmlElement* element);
  void ReadVertexShader(const TiXmlElement* element);
  void ReadPixelShader(const TiXmlElement* element);
  void ReadShaderMatch(const TiXmlElement* element);
  void ReadVertexDeclaration(const TiXmlElement* element);
  void ReadVertexStream(const TiXmlElement* element);
  void ReadVertexRegister(const TiXmlElement* element);
  void ReadVertexShaderCode(const TiXmlElement* element);
  void ReadPixelShaderCode(const TiXmlElement* element);

  // Const, so it returns a new text and leaves the recorded constants and samplers as they are.
  std::string PrependVertexShaderDeclarations(const std::string& code) const;
  std::string PrependPixelShaderDeclarations(const std::string& code) const;

  // A plain pointer, null until set, so code that writes through it needs a target first.
  Effect* m_pEffect = nullptr;
  // Held by value, as in Effect::m_Techniques, so an entry in that list is a separate object from
  // this one.
  Technique m_Technique;
  Pass m_Pass;
  int m_nPassIndex = 0;

  // Shader-reading state.
  int m_nVertexRegister = 0;
  int m_nPixelRegister = 0;
  std::vector<ShaderConstantRecord> m_VertexConstants;
  std::vector<ShaderConstantRecord> m_PixelConstants;
  std::vector<SamplerRecord> m_Samplers;
  // Direct3D needs such an array to end with D3DDECL_END() when a declaration is created from it.
  std::vector<D3DVERTEXELEMENT9> m_Declaration;
  std::vector<std::string> m_Semantics;
  // Reaching a new usage through operator[] starts its count at 0.
  std::map<DWORD, int> m_UsageCounts;
  // Stream and offset have the 16-bit width of the matching D3DVERTEXELEMENT9 fields.
  unsigned short m_nStream = 0;
  unsigned short m_nOffset = 0;
  std::string m_ShaderName;
  std::string m_MatchVariable;
  DWORD m_MatchEqual = 0;
  int m_MatchDefault = -1;
  std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
  std::map<std::string, ComHolder<IDirect3DPixelShader9>> m_NamedPixelShaders;

 private:
  // `pixel` lets one routine serve both shader kinds, whose constants are kept in separate lists.
  void ReadShaderConstant(const TiXmlElement* element, bool pixel);
  void ReadShaderCode(const TiXmlElement* element, bool pixel);
  void ReadShaderLink(const TiXmlElement* element, bool pixel);
  // Has two results: the variable is returned and the DWORD comes back through `equal`.
  EffectVariablePtr ResolveMatch(DWORD& equal);
  void ResetPassShaderState();

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // The effect's name from the text of the document's first element.
  bool ReadName(const char* text, Effect* effect);
};

std::string GetElementText(const TiXmlElement* element);
bool ParseVariableReference(const std::string& value, std::string& name);

DWORD TextureStageStateFromName(const std::string& text, std::string& expected);
DWORD SamplerStateFromName(const std::string& text, std::string& expected);
DWORD RenderStateFromName(const std::string& text, std::string& expected);
DWORD TransformStateFromName(const std::string& text, std::string& expected);
// The state must be known before its value can be read, because one number means different things:
// in Direct3D, 2 is D3DCULL_CW as a cull mode but D3DFILL_WIREFRAME as a fill mode.
DWORD TextureStageStateValueFromText(DWORD state, const std::string& text, std::string& expected);
DWORD SamplerStateValueFromText(DWORD state, const std::string& text, std::string& expected);
DWORD RenderStateValueFromText(DWORD state, const std::string& text, std::string& expected);

int ShaderConstantTypeFromName(const std::string& text, std::string& expected);
DWORD VertexElementTypeFromName(const std::string& text, std::string& expected);
DWORD VertexElementUsageFromName(const std::string& text, std::string& expected);
// The table is const, so a failed lookup cannot add an entry the way operator[] would.
DWORD LookupNameTable(const NameTable& table, const std::string& text, std::string& expected);
std::string AnnotateShaderErrors(const std::string& compiledText, const std::string& messages);
