/*
 * Holds an effect's name, condition and techniques, and loads a meta effect in two steps. SetText
 * takes the meta text, has it parsed and pulls just the name and the condition out of the source.
 * Compile later runs the description reader over m_MetaText.m_Output, which has to be filled by
 * then, and replaces condition and techniques with what the reader finds.
 */
#include <Engine/Effect.h>
#include <Engine/EffectDescriptionReader.h>

#include <tinyxml.h>

#include "Log.h"
#include "XmlText.h"

namespace {

// The first one-line block "<name>...</name>" at or after `from`:
// the shortest match whose text holds no line end.
bool FindOneLineBlock(const std::string& text, const std::string& name, size_t from, size_t& start,
                      size_t& end) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t position = from;; ++position) {
    position = text.find(open, position);
    if (position == std::string::npos) return false;
    size_t inner = position + open.size();
    size_t closing = text.find(close, inner);
    if (closing == std::string::npos) return false;
    // npos is the largest size_t, so a text without a line end passes. Otherwise the search goes
    // on one character past the start of this opening tag.
    if (text.find_first_of("\r\n", inner) < closing) continue;
    start = position;
    end = closing + close.size();
    return true;
  }
}

}  // namespace

Effect::Effect() {}

Effect::Effect(const Effect& source) { *this = source; }

Effect::~Effect() {}

Effect& Effect::operator=(const Effect& source) {
  if (this == &source) return *this;
  m_Techniques.clear();
  for (const Technique& technique : source.m_Techniques) m_Techniques.emplace_back(technique);
  m_Name = source.m_Name;
  m_Condition = source.m_Condition;
  m_MetaText = source.m_MetaText;
  m_bMeta = source.m_bMeta;
  m_bCompiled = source.m_bCompiled;
  m_FileName = source.m_FileName;
  return *this;
}

void Effect::AddConditionTexture(const std::string& texture, const char* type) {
  m_Condition.emplace_back(texture, type ? type : "");
}

bool Effect::SetText(const char* text, size_t length) {
  // A zero length gives an empty source without reading from text.
  m_MetaText.m_Source = length ? std::string(text, length) : std::string();
  m_MetaText.m_bUpdated = false;
  m_MetaText.Parse();
  // On this failure the old source is already gone, while name, condition and techniques still
  // stand.
  if (m_MetaText.m_Blocks.empty()) return false;
  m_Name.clear();
  m_Techniques.clear();
  m_Condition.clear();
  m_bMeta = true;
  ExtractBlock("Name");
  ExtractBlock("Condition");
  return true;
}

void Effect::ExtractBlock(const std::string& blockName) {
  EffectDescriptionReader reader;
  reader.m_pEffect = this;
  const std::string& source = m_MetaText.m_Source;
  size_t start, end;
  // A missing block leaves the field as SetText cleared it.
  if (!FindOneLineBlock(source, blockName, 0, start, end)) return;
  TiXmlDocument document;
  document.Parse(XmlText(source.data() + start, end - start).c_str());
  const TiXmlNode* root = document.FirstChild();
  if (blockName == "Name") {
    const TiXmlNode* child = root ? root->FirstChild() : nullptr;
    m_Name = child && child->ToText() ? child->Value() : "";
  } else if (blockName == "Condition") {
    if (root && root->ToElement()) reader.ReadCondition(root->ToElement());
  } else {
    LogPrintf(MainLog, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
  }
  size_t secondStart, secondEnd;
  // The first block wins. A second Condition is logged, a second Name is passed over without a
  // message.
  if (FindOneLineBlock(source, blockName, end, secondStart, secondEnd) && blockName == "Condition")
    LogPrintf(MainLog, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::Compile() {
  EffectDescriptionReader reader;
  // The reader appends, so the condition read by SetText would otherwise be there twice.
  m_Condition.clear();
  m_Techniques.clear();
  const std::string& output = m_MetaText.m_Output;
  reader.Parse(output.c_str(), output.size(), this);
  if (!reader.m_Messages.empty()) {
    LogPrintf(MainLog, "Messages on load meta effect %s:\n", m_Name.c_str());
    for (const std::string& message : reader.m_Messages) LogPrintf(MainLog, "%s\n", message.c_str());
  }
  // Set even when the reader left messages: it tells that Compile ran, not that the text was free
  // of errors.
  m_bCompiled = true;
}
