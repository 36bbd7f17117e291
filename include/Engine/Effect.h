// One effect description: name, condition, techniques and Lua meta text.
#pragma once

#include <Engine/LuaMetaText.h>
#include <Engine/Technique.h>

#include <string>
#include <utility>
#include <vector>

// A shader or vertex declaration that the device refused.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

class Effect {
 public:
  Effect();
  Effect(const Effect& source);
  Effect& operator=(const Effect& source);
  virtual ~Effect();

  std::string GetName() const { return m_Name; }
  bool SetText(const char* text, size_t length);
  void ExtractBlock(const std::string& blockName);
  void Compile();
  void AddConditionTexture(const std::string& texture, const char* type);

  std::vector<Technique> m_Techniques;
  std::string m_Name;
  std::vector<std::pair<std::string, std::string>> m_Condition;
  CLuaMetaText m_MetaText;
  bool m_bMeta = false;
  bool m_bCompiled = false;
  std::string m_FileName;

  // Host only (defined in host/extras; the renderer calls none of these).
 public:
  // The first technique whose passes all validate on the device, else a
  // shared empty technique (logged). The device states stay as they were.
  Technique& FindValidTechnique();
};
