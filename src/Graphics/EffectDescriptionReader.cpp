/*
 * Turns the XML text of an effect into techniques and passes, and compiles the shaders in it.
 * Parse walks the tree downwards, from effect to technique to pass to stage, state, constant or
 * shader; m_Technique and m_Pass are filled on the way and copied into their parent once complete.
 * Elements act in document order: constants and stage textures collected in a pass become
 * declarations in front of the HLSL code that follows them. Problems are gathered in m_Messages,
 * and a lookup reports failure by filling its `expected` text, since its returned 0 can also be a
 * valid value.
 */
#include <Engine/EffectDescriptionReader.h>

#include <d3dx9shader.h>
#include <dxerr.h>
#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <utility>

#include "ComHolder.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "XmlText.h"

namespace {

// Tells ValueFromText how to read the value text of a state.
enum ValueClass {
  kBoolean,
  kInteger,
  kFloat,
  kTexCoordIndex,
  kNamed,  // a table of named constants
};

// The table is set for kNamed and null for the other classes. It points into the Vocabulary
// object, which therefore has to stay where it was built.
struct StateInfo {
  ValueClass valueClass;
  const NameTable* table;
};

// Changes ASCII letters alone, independent of the locale. The name tables hold upper-case keys, so
// this makes their lookups ignore case.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool NameIs(const TiXmlElement* element, const char* name) { return strcasecmp(element->Value(), name) == 0; }

// An absent attribute reads as an empty text.
std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// The attribute as shown in messages.
const char* Shown(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "(null)";
}

std::string JoinNames(const NameTable& table) {
  std::string names;
  for (const auto& item : table) {
    if (!names.empty()) names += ", ";
    names += item.first;
  }
  return names;
}

// Reads decimal, 0x hexadecimal and, with a leading 0, octal numbers. The detour over long long
// lets 0xFFFFFFFF fit before the cut to 32 bits, and "-1" ends up as 0xFFFFFFFF too.
bool ReadInteger(const std::string& text, DWORD& value) {
  long long number = 0;
  if (std::sscanf(text.c_str(), "%lli", &number) != 1) return false;
  value = static_cast<DWORD>(number);
  return true;
}

// Passes the float on as its bits, the form in which Direct3D takes float states in a DWORD: "0.5"
// gives 0x3F000000.
bool ReadFloat(const std::string& text, DWORD& value) {
  float number = 0;
  if (std::sscanf(text.c_str(), "%f", &number) != 1) return false;
  std::memcpy(&value, &number, sizeof(value));
  return true;
}

// Success leaves `expected` as it was; failure returns 0 and appends the valid names. Callers have
// to pass an empty text and test it afterwards, not the number.
DWORD StateFromName(const NameTable& table, const std::string& text, std::string& expected) {
  auto found = table.find(Upper(text));
  if (found != table.end()) return found->second;
  expected += JoinNames(table);
  return 0;
}

// Follows the same rule as the name lookups: "FALSE" returns 0 with `expected` empty, while
// "maybe" for a boolean state returns 0 with "TRUE or FALSE" in it.
DWORD ValueFromText(const StateInfo& info, const std::string& text, std::string& expected) {
  DWORD value = 0;
  switch (info.valueClass) {
    case kBoolean:
      if (strcasecmp(text.c_str(), "TRUE") == 0) return 1;
      if (strcasecmp(text.c_str(), "FALSE") == 0) return 0;
      expected = "TRUE or FALSE";
      return 0;
    case kInteger:
      if (ReadInteger(text, value)) return value;
      expected = "dec or hex number";
      return 0;
    case kFloat:
      if (ReadFloat(text, value)) return value;
      expected = "float number";
      return 0;
    // A number is tried first. "CAMERASPACEPOSITION" does not start with a digit, fails there and
    // is then found in the table as 0x20000.
    case kTexCoordIndex: {
      if (ReadInteger(text, value)) return value;
      static const NameTable kCameraSpace = {{"CAMERASPACENORMAL", 0x10000},
                                             {"CAMERASPACEPOSITION", 0x20000},
                                             {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
      auto found = kCameraSpace.find(Upper(text));
      if (found != kCameraSpace.end()) return found->second;
      expected = "Dec or Hex number or " + JoinNames(kCameraSpace);
      return 0;
    }
    case kNamed:
      return LookupNameTable(*info.table, Upper(text), expected);
  }
  return 0;
}

// ---- Vocabulary ----

struct Vocabulary {
  // Each group has a table from name to Direct3D number and a map from that number to the way its
  // value is read. One row fills both, so a state that can be found by name also has its value
  // class.
  NameTable textureStageStates, samplerStates, renderStates, transforms;
  std::map<DWORD, StateInfo> textureStageInfo, samplerInfo, renderInfo;
  NameTable textureOp, argument, transformFlags, address, filter, depthBuffer, fillMode, shadeMode, blend,
      cull, comparison, stencilOp, fogMode, materialSource, vertexBlend, patchEdge, debugMonitor, blendOp;

  Vocabulary() {
    textureOp = {{"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
                 {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
                 {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13},
                 {"BLENDFACTORALPHA", 14}, {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16},
                 {"PREMODULATE", 17}, {"MODULATEALPHAADDCOLOR", 18}, {"MODULATECOLORADDALPHA", 19},
                 {"MODULATEINVALPHAADDCOLOR", 20}, {"MODULATEINVCOLORADDALPHA", 21}, {"BUMPENVMAP", 22},
                 {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}};
    argument = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3},
                {"SPECULAR", 4}, {"TEMP", 5}, {"SELECTMASK", 15}};
    // Lookups compare the whole text, so the combinations are spelled out as names of their own:
    // "COUNT2|PROJECTED" is 2 + 256 = 258. The same flags in another order, or with spaces, are
    // not found.
    transformFlags = {{"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4},
                      {"PROJECTED", 256}, {"COUNT1|PROJECTED", 257}, {"COUNT2|PROJECTED", 258},
                      {"COUNT3|PROJECTED", 259}, {"COUNT4|PROJECTED", 260}};
    address = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
    filter = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
    depthBuffer = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
    fillMode = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
    shadeMode = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
    blend = {{"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5},
             {"INVSRCALPHA", 6}, {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},
             {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13}};
    cull = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
    comparison = {{"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4},
                  {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
    stencilOp = {{"KEEP", 1}, {"ZERO", 2}, {"REPLACE", 3}, {"INCRSAT", 4},
                 {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7}, {"DECR", 8}};
    fogMode = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
    materialSource = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
    vertexBlend = {{"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2}, {"3WEIGHTS", 3},
                   {"TWEENING", 255}, {"0WEIGHTS", 256}};
    patchEdge = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
    debugMonitor = {{"ENABLE", 0}, {"DISABLE", 1}};
    blendOp = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};

    // These hold addresses of member tables. A copied Vocabulary would still point into the
    // original, which is why Vocab hands out a reference to a single object.
    const StateInfo op{kNamed, &textureOp}, arg{kNamed, &argument}, flt{kFloat, nullptr},
        integer{kInteger, nullptr}, boolean{kBoolean, nullptr};
    struct Row {
      const char* name;
      DWORD number;
      StateInfo info;
    };
    const Row stageRows[] = {
        {"COLOROP", 1, op}, {"COLORARG1", 2, arg}, {"COLORARG2", 3, arg}, {"ALPHAOP", 4, op},
        {"ALPHAARG1", 5, arg}, {"ALPHAARG2", 6, arg}, {"BUMPENVMAT00", 7, flt}, {"BUMPENVMAT01", 8, flt},
        {"BUMPENVMAT10", 9, flt}, {"BUMPENVMAT11", 10, flt}, {"TEXCOORDINDEX", 11, {kTexCoordIndex, nullptr}},
        {"BUMPENVLSCALE", 22, flt}, {"BUMPENVLOFFSET", 23, flt},
        {"TEXTURETRANSFORMFLAGS", 24, {kNamed, &transformFlags}}, {"COLORARG0", 26, arg},
        {"ALPHAARG0", 27, arg}, {"RESULTARG", 28, arg}};
    for (const Row& r : stageRows) {
      textureStageStates[r.name] = r.number;
      textureStageInfo[r.number] = r.info;
    }
    const StateInfo addr{kNamed, &address}, filt{kNamed, &filter};
    const Row samplerRows[] = {{"ADDRESSU", 1, addr},   {"ADDRESSV", 2, addr},       {"ADDRESSW", 3, addr},
                               {"BORDERCOLOR", 4, integer}, {"MAGFILTER", 5, filt},   {"MINFILTER", 6, filt},
                               {"MIPFILTER", 7, filt},  {"MIPMAPLODBIAS", 8, flt},  {"MAXMIPLEVEL", 9, integer},
                               {"MAXANISOTROPY", 10, integer}};
    for (const Row& r : samplerRows) {
      samplerStates[r.name] = r.number;
      samplerInfo[r.number] = r.info;
    }
    const StateInfo blendFactor{kNamed, &blend}, cmp{kNamed, &comparison}, sop{kNamed, &stencilOp},
        fog{kNamed, &fogMode}, mcs{kNamed, &materialSource};
    // The names drop the D3DRS_ prefix and the inner underscore as well, so D3DRS_POINTSIZE_MIN is
    // written POINTSIZEMIN. A new state needs its Direct3D number here and the value class that
    // fits it.
    const Row renderRows[] = {
        {"ZENABLE", 7, {kNamed, &depthBuffer}}, {"FILLMODE", 8, {kNamed, &fillMode}},
        {"SHADEMODE", 9, {kNamed, &shadeMode}}, {"ZWRITEENABLE", 14, boolean}, {"ALPHATESTENABLE", 15, boolean},
        {"LASTPIXEL", 16, boolean}, {"SRCBLEND", 19, blendFactor}, {"DESTBLEND", 20, blendFactor},
        {"CULLMODE", 22, {kNamed, &cull}}, {"ZFUNC", 23, cmp}, {"ALPHAREF", 24, integer}, {"ALPHAFUNC", 25, cmp},
        {"DITHERENABLE", 26, boolean}, {"ALPHABLENDENABLE", 27, boolean}, {"FOGENABLE", 28, boolean},
        {"SPECULARENABLE", 29, boolean}, {"FOGCOLOR", 34, integer}, {"FOGTABLEMODE", 35, fog},
        {"FOGSTART", 36, flt}, {"FOGEND", 37, flt}, {"FOGDENSITY", 38, flt}, {"RANGEFOGENABLE", 48, boolean},
        {"STENCILENABLE", 52, boolean}, {"STENCILFAIL", 53, sop}, {"STENCILZFAIL", 54, sop},
        {"STENCILPASS", 55, sop}, {"STENCILFUNC", 56, cmp}, {"STENCILREF", 57, integer},
        {"STENCILMASK", 58, integer}, {"STENCILWRITEMASK", 59, integer}, {"TEXTUREFACTOR", 60, integer},
        {"WRAP0", 128, integer}, {"WRAP1", 129, integer}, {"WRAP2", 130, integer}, {"WRAP3", 131, integer},
        {"WRAP4", 132, integer}, {"WRAP5", 133, integer}, {"WRAP6", 134, integer}, {"WRAP7", 135, integer},
        {"CLIPPING", 136, boolean}, {"LIGHTING", 137, boolean}, {"AMBIENT", 139, integer},
        {"FOGVERTEXMODE", 140, fog}, {"COLORVERTEX", 141, boolean}, {"LOCALVIEWER", 142, boolean},
        {"NORMALIZENORMALS", 143, boolean}, {"DIFFUSEMATERIALSOURCE", 145, mcs},
        {"SPECULARMATERIALSOURCE", 146, mcs}, {"AMBIENTMATERIALSOURCE", 147, mcs},
        {"EMISSIVEMATERIALSOURCE", 148, mcs}, {"VERTEXBLEND", 151, {kNamed, &vertexBlend}},
        {"CLIPPLANEENABLE", 152, integer}, {"POINTSIZE", 154, flt}, {"POINTSIZEMIN", 155, flt},
        {"POINTSPRITEENABLE", 156, boolean}, {"POINTSCALEENABLE", 157, boolean}, {"POINTSCALEA", 158, flt},
        {"POINTSCALEB", 159, flt}, {"POINTSCALEC", 160, flt}, {"MULTISAMPLEANTIALIAS", 161, boolean},
        {"MULTISAMPLEMASK", 162, integer}, {"PATCHEDGESTYLE", 163, {kNamed, &patchEdge}},
        {"DEBUGMONITORTOKEN", 165, {kNamed, &debugMonitor}}, {"POINTSIZEMAX", 166, flt},
        {"INDEXEDVERTEXBLENDENABLE", 167, boolean}, {"COLORWRITEENABLE", 168, integer},
        {"TWEENFACTOR", 170, flt}, {"BLENDOP", 171, {kNamed, &blendOp}}, {"DEPTHBIAS", 195, flt}};
    for (const Row& r : renderRows) {
      renderStates[r.name] = r.number;
      renderInfo[r.number] = r.info;
    }
    // World matrices are not in the list, so an effect cannot set them through a Transform
    // element. TEXTURE0 to TEXTURE7 become 16 to 23.
    transforms = {{"VIEW", 2}, {"PROJECTION", 3}};
    for (int i = 0; i < 8; ++i) transforms["TEXTURE" + std::to_string(i)] = 16 + i;
  }
};

// Built once, on first use; thread-safe by the static's initialisation.
const Vocabulary& Vocab() {
  static const Vocabulary vocabulary;
  return vocabulary;
}

DWORD StateValue(const std::map<DWORD, StateInfo>& infos, DWORD state, const std::string& text,
                 std::string& expected) {
  auto found = infos.find(state);
  // Not reached from the state elements, since their number comes from the name table filled by
  // the same rows. It covers callers that pass a number of their own.
  if (found == infos.end()) {
    expected = "known state";
    return 0;
  }
  return ValueFromText(found->second, text, expected);
}

struct ConstantType {
  const char* name;
  const char* hlsl;
};
// The position in this table is the kind number that ReadShaderConstant and DeclarationLines test
// for: 0 Float4, 1 Matrix, 2 MatrixArray, 3 MatrixArray4x3, 4 Float4Array. Reordering the rows
// would break those tests.
const ConstantType kConstantTypes[] = {
    {"Float4", "float4"}, {"Matrix", "float4x4"}, {"MatrixArray", "float4x4"},
    {"MatrixArray4x3", "float4x3"}, {"Float4Array", "float4"}};

// Writes one HLSL declaration per record. For MatrixArray4x3 the count is in registers, three to a
// matrix, and is divided back: type MatrixArray4x3, name Bones, register 10 and count 90 give
// "float4x3 Bones[30] : register(c10);". A count of one is written without brackets.
std::string DeclarationLines(const std::vector<EffectDescriptionReader::ShaderConstantRecord>& records) {
  std::string text;
  for (const auto& r : records) {
    std::string unused;
    // The type was already accepted by ReadShaderConstant before the record was made, so the error
    // text is not looked at.
    int kind = ShaderConstantTypeFromName(r.type, unused);
    unsigned n = 0;
    if (kind == 2 || kind == 4) n = r.count;
    if (kind == 3) n = r.count / 3;
    if (n > 1)
      text += FormatString("%s %s[%u] : register(c%u);\n", kConstantTypes[kind].hlsl, r.name.c_str(), n,
                           static_cast<unsigned>(r.reg));
    else
      text += FormatString("%s %s : register(c%u);\n", kConstantTypes[kind].hlsl, r.name.c_str(),
                           static_cast<unsigned>(r.reg));
  }
  return text;
}

// The returned pointer leads into the buffer, so the buffer has to outlive its use. A compile
// without messages may leave no buffer, which reads as an empty text.
const char* ErrorText(ID3DXBuffer* buffer) {
  return buffer ? static_cast<const char*>(buffer->GetBufferPointer()) : "";
}

}  // namespace

// ---- Lookups ----

DWORD LookupNameTable(const NameTable& table, const std::string& text, std::string& expected) {
  auto found = table.find(text);
  if (found != table.end()) return found->second;
  expected += JoinNames(table);
  return 0;
}

DWORD TextureStageStateFromName(const std::string& text, std::string& expected) {
  return StateFromName(Vocab().textureStageStates, text, expected);
}
DWORD SamplerStateFromName(const std::string& text, std::string& expected) {
  return StateFromName(Vocab().samplerStates, text, expected);
}
DWORD RenderStateFromName(const std::string& text, std::string& expected) {
  return StateFromName(Vocab().renderStates, text, expected);
}
DWORD TransformStateFromName(const std::string& text, std::string& expected) {
  return StateFromName(Vocab().transforms, text, expected);
}
DWORD TextureStageStateValueFromText(DWORD state, const std::string& text, std::string& expected) {
  return StateValue(Vocab().textureStageInfo, state, text, expected);
}
DWORD SamplerStateValueFromText(DWORD state, const std::string& text, std::string& expected) {
  return StateValue(Vocab().samplerInfo, state, text, expected);
}
DWORD RenderStateValueFromText(DWORD state, const std::string& text, std::string& expected) {
  return StateValue(Vocab().renderInfo, state, text, expected);
}

// Returns 0 for an unknown name, which is also the kind of Float4, so the caller has to look at
// `expected`.
int ShaderConstantTypeFromName(const std::string& text, std::string& expected) {
  for (int kind = 0; kind < 5; ++kind)
    if (strcasecmp(text.c_str(), kConstantTypes[kind].name) == 0) return kind;
  expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return 0;
}

// The result indexes the byte-size table in ReadVertexRegister, whose eight entries cover the
// values 0 to 7 of these types. A type added here needs its size there.
DWORD VertexElementTypeFromName(const std::string& text, std::string& expected) {
  static const NameTable kTypes = {{"FLOAT1", D3DDECLTYPE_FLOAT1}, {"FLOAT2", D3DDECLTYPE_FLOAT2},
                                   {"FLOAT3", D3DDECLTYPE_FLOAT3}, {"FLOAT4", D3DDECLTYPE_FLOAT4},
                                   {"COLOR", D3DDECLTYPE_D3DCOLOR}, {"UBYTE4", D3DDECLTYPE_UBYTE4},
                                   {"SHORT2", D3DDECLTYPE_SHORT2}, {"SHORT4", D3DDECLTYPE_SHORT4}};
  return LookupNameTable(kTypes, Upper(text), expected);
}

DWORD VertexElementUsageFromName(const std::string& text, std::string& expected) {
  static const NameTable kUsages = {
      {"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"COLOR", D3DDECLUSAGE_COLOR}};
  return LookupNameTable(kUsages, Upper(text), expected);
}

// Looks at the first child alone. A null element, an empty one, or one that starts with a comment
// or another element gives an empty text.
std::string GetElementText(const TiXmlElement* element) {
  const TiXmlNode* child = element ? element->FirstChild() : nullptr;
  if (child && child->ToText()) return child->Value();
  return "";
}

// Nine is the length of "Variable:", and the prefix matches in either case: "variable:World" gives
// "World". On false the name is left untouched, so the caller can go on to read the text as a
// literal.
bool ParseVariableReference(const std::string& value, std::string& name) {
  if (value.size() < 9 || strncasecmp(value.c_str(), "Variable:", 9) != 0) return false;
  name = value.substr(9);
  return true;
}

// Keeps empty lines, so that line n of the text is entry n - 1. A '\r' before the line end stays
// in the entry, and an empty text gives one empty line.
static std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string AnnotateShaderErrors(const std::string& compiledText, const std::string& messages) {
  static const std::regex kPosition(".*\\((\\d+),(\\d+)\\):.*");
  std::vector<std::string> lines = SplitLines(compiledText);
  std::string result;
  size_t start = 0;
  while (start < messages.size()) {
    size_t end = messages.find_first_of("\r\n", start);
    if (end == std::string::npos) end = messages.size();
    std::string line = messages.substr(start, end - start);
    // Moved on before the tests below, so that a skipped line cannot hold up the loop.
    start = messages.find_first_not_of("\r\n", end);
    if (start == std::string::npos) start = messages.size();
    std::smatch match;
    if (line.empty() || !std::regex_match(line, match, kPosition)) continue;
    unsigned long number = std::strtoul(match[1].str().c_str(), nullptr, 10);
    unsigned long column = std::strtoul(match[2].str().c_str(), nullptr, 10);
    result += line + "\n";
    // A position outside the text keeps only the message.
    if (number == 0 || number > lines.size()) continue;
    std::string source = lines[number - 1];
    // A carriage return left in the line would disturb the printed output above the marker.
    source.erase(std::remove(source.begin(), source.end(), '\r'), source.end());
    result += source + "\n";
    result += std::string(column, ' ') + "^\n";
  }
  return result;
}

// ---- Reader ----

EffectDescriptionReader::EffectDescriptionReader() {}

// The named shaders keep a reference, so a link never outlives its shader.
EffectDescriptionReader::~EffectDescriptionReader() = default;

// Returns whether an Effect element was found; errors inside it show up in m_Messages alone. The
// named shaders are not cleared here, so a later Parse with the same reader can still link to
// them.
bool EffectDescriptionReader::Parse(const char* text, size_t length, Effect* effect) {
  m_pEffect = effect;
  TiXmlDocument document;
  document.Parse(XmlText(text, length).c_str());
  m_Messages.clear();
  bool read = false;
  for (const TiXmlElement* child = document.FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!NameIs(child, "Effect")) continue;
    ReadEffect(child);
    read = true;
  }
  return read;
}

// The Name has to come before the techniques, because ReadTechnique copies the effect's name as it
// is at that moment.
void EffectDescriptionReader::ReadEffect(const TiXmlElement* element) {
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (NameIs(child, "Name"))
      m_pEffect->m_Name = GetElementText(child);
    else if (NameIs(child, "Condition"))
      ReadCondition(child);
    else if (NameIs(child, "Technique"))
      ReadTechnique(child);
  }
}

// Also called by Effect::ExtractBlock without a Parse, so it relies on nothing but m_pEffect. A
// missing Type is passed on as null, which AddConditionTexture stores as an empty text.
void EffectDescriptionReader::ReadCondition(const TiXmlElement* element) {
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!NameIs(child, "Texture")) continue;
    const TiXmlNode* first = child->FirstChild();
    if (!first || !first->ToText()) continue;
    m_pEffect->AddConditionTexture(first->Value(), child->Attribute("Type"));
  }
}

// Builds the technique in m_Technique and adds it to the effect at the very end. A Disabled child,
// wherever it stands, thus drops the whole technique, though the elements before it have been read
// and may have left messages and named shaders.
void EffectDescriptionReader::ReadTechnique(const TiXmlElement* element) {
  m_Technique.Clear();
  m_Technique.SetEffectName(m_pEffect->GetName());
  m_nPassIndex = 0;
  try {
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (NameIs(child, "Name"))
        m_Technique.m_Name = GetElementText(child);
      else if (NameIs(child, "Pass"))
        ReadPass(child);
      else if (NameIs(child, "Disabled"))
        return;
    }
  } catch (const ErrorShaderLoading&) {
    // The failed technique is left out, but its messages stay. Techniques added earlier are kept,
    // and ReadEffect goes on with the next one.
    return;
  }
  m_pEffect->m_Techniques.push_back(m_Technique);
  m_pEffect->m_Techniques.back().SetEffectName(m_pEffect->GetName());
}

// Register numbering starts again at c0 in a new pass, and the declarations gathered for the
// previous pass must not reach this one's shaders.
void EffectDescriptionReader::ResetPassShaderState() {
  m_nVertexRegister = 0;
  m_nPixelRegister = 0;
  m_VertexConstants.clear();
  m_PixelConstants.clear();
  m_Samplers.clear();
}

// Constants and stages have to stand before the shader code that uses them, since the code is
// compiled as soon as its element is met. A Disabled child leaves without adding the pass or
// raising m_nPassIndex, so the next pass takes over the number.
void EffectDescriptionReader::ReadPass(const TiXmlElement* element) {
  m_Pass.Clear();
  ResetPassShaderState();
  int stage = 0;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (NameIs(child, "Stage"))
      ReadStage(child, stage++);
    else if (NameIs(child, "RenderState"))
      ReadRenderState(child);
    else if (NameIs(child, "Transform"))
      ReadTransform(child);
    else if (NameIs(child, "VertexShaderConstant"))
      ReadVertexShaderConstant(child);
    else if (NameIs(child, "PixelShaderConstant"))
      ReadPixelShaderConstant(child);
    else if (NameIs(child, "VertexShader"))
      ReadVertexShader(child);
    else if (NameIs(child, "PixelShader"))
      ReadPixelShader(child);
    else if (NameIs(child, "Disabled"))
      return;
  }
  m_Technique.m_Passes.push_back(m_Pass);
  ++m_nPassIndex;
}

// Disabled stops the reading at that point; states and textures listed before it stay in the pass.
void EffectDescriptionReader::ReadStage(const TiXmlElement* element, int stage) {
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (NameIs(child, "TextureStageState"))
      ReadTextureStageState(child, stage);
    else if (NameIs(child, "Texture"))
      ReadStageTexture(child, stage);
    else if (NameIs(child, "SamplerState"))
      ReadSamplerState(child, stage);
    else if (NameIs(child, "Disabled"))
      return;
  }
}

namespace {

// The common steps of the three state readers; false when the element was
// refused. `variable` is set for a variable reference.
template <class NameLookup, class ValueLookup>
bool ReadStateElement(const TiXmlElement* element, Technique& technique, int passIndex,
                      std::vector<std::string>& messages, NameLookup nameLookup, ValueLookup valueLookup,
                      DWORD& number, DWORD& value, EffectVariablePtr& variable) {
  std::string state = Attribute(element, "State");
  std::string text = Attribute(element, "Value");
  std::string expected;
  // The text in `expected` and not the number tells a failure.
  number = nameLookup(state, expected);
  if (!expected.empty()) {
    messages.push_back(FormatString("Error: Find: %s; expected: %s.", state.c_str(), expected.c_str()));
    return false;
  }
  std::string name;
  if (ParseVariableReference(text, name)) {
    // Declared first, so that GetVariable finds it under this name. The empty texts mean that a
    // state carries no tuning parameters.
    technique.DeclareVariable(name, passIndex, "", "", "", "");
    variable = technique.GetVariable(name);
    // A placeholder next to the variable. For a literal it is the other way round: `variable`
    // stays null and the value counts.
    value = 0;
    return true;
  }
  value = valueLookup(number, text, expected);
  if (!expected.empty()) {
    messages.push_back(FormatString("Error: Find: %s; expected: %s.", text.c_str(), expected.c_str()));
    return false;
  }
  return true;
}

}  // namespace

void EffectDescriptionReader::ReadTextureStageState(const TiXmlElement* element, int stage) {
  DWORD number, value;
  EffectVariablePtr variable;
  if (ReadStateElement(element, m_Technique, m_nPassIndex, m_Messages, TextureStageStateFromName,
                       TextureStageStateValueFromText, number, value, variable))
    m_Pass.AddLocalTextureStageState(stage, number, value, variable);
}

void EffectDescriptionReader::ReadSamplerState(const TiXmlElement* element, int stage) {
  DWORD number, value;
  EffectVariablePtr variable;
  if (ReadStateElement(element, m_Technique, m_nPassIndex, m_Messages, SamplerStateFromName,
                       SamplerStateValueFromText, number, value, variable))
    m_Pass.AddLocalSamplerState(stage, number, value, variable);
}

void EffectDescriptionReader::ReadRenderState(const TiXmlElement* element) {
  DWORD number, value;
  EffectVariablePtr variable;
  if (ReadStateElement(element, m_Technique, m_nPassIndex, m_Messages, RenderStateFromName,
                       RenderStateValueFromText, number, value, variable))
    m_Pass.AddLocalRenderState(number, value, variable);
}

// A texture has to be a variable. Its name is also noted for the pixel shader, where the sampler
// register equals the stage: variable Detail at stage 1 becomes "sampler Detail : register(s1);"
// in front of HLSL code.
void EffectDescriptionReader::ReadStageTexture(const TiXmlElement* element, int stage) {
  std::string text = Attribute(element, "Value");
  std::string name;
  if (!ParseVariableReference(text, name)) {
    m_Messages.push_back(FormatString("Warning: Texture value is not a variable(\"%s\").", text.c_str()));
    return;
  }
  m_Technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
  m_Pass.AddLocalTexture(stage, m_Technique.GetVariable(name));
  m_Samplers.push_back({stage, name});
}

// Takes variables alone, as there is no literal form for a matrix. The state "TEXTURE2" arrives in
// the pass as 18.
void EffectDescriptionReader::ReadTransform(const TiXmlElement* element) {
  std::string state = Attribute(element, "State");
  std::string text = Attribute(element, "Value");
  std::string expected;
  DWORD number = TransformStateFromName(state, expected);
  if (!expected.empty()) {
    m_Messages.push_back(FormatString("Error: Find %s; Expected: %s\n", state.c_str(), expected.c_str()));
    return;
  }
  std::string name;
  if (!ParseVariableReference(text, name)) {
    m_Messages.push_back("Transformation value must be variable\n");
    return;
  }
  m_Technique.DeclareVariable(name, m_nPassIndex, "", "", "", "");
  m_Pass.AddLocalTransformationVariable(number, m_Technique.GetVariable(name));
}

// ---- Shader constants ----

void EffectDescriptionReader::ReadVertexShaderConstant(const TiXmlElement* element) {
  ReadShaderConstant(element, false);
}

void EffectDescriptionReader::ReadPixelShaderConstant(const TiXmlElement* element) {
  ReadShaderConstant(element, true);
}

// Gives a constant its register, either from the Register attribute or from a running counter per
// shader kind. Starting at 0, a Matrix takes c0 to c3, a Float4 after it c4, and a MatrixArray4x3
// with ArraySize 20 the 60 registers c5 to c64, so the next constant starts at c65. An explicit
// Register moves the counter, and later constants continue behind it.
void EffectDescriptionReader::ReadShaderConstant(const TiXmlElement* element, bool pixel) {
  const char* what = pixel ? "PixelShaderConstant" : "VertexShaderConstant";
  int& counter = pixel ? m_nPixelRegister : m_nVertexRegister;
  std::string expected;
  int kind = ShaderConstantTypeFromName(Attribute(element, "Type"), expected);
  if (!expected.empty()) {
    m_Messages.push_back(FormatString("Error in %s->Type: Find %s; Expected %s\n", what, Shown(element, "Type"),
                                      expected.c_str()));
    return;
  }
  int reg = counter;
  if (const char* text = element->Attribute("Register")) {
    // "%i" also takes hexadecimal numbers. -1 marks a text that is not a number and is reported
    // below.
    if (std::sscanf(text, "%i", &reg) != 1) reg = -1;
  }
  int count = 1;
  if (const char* size = element->Attribute("ArraySize")) count = std::atoi(size);
  // From here on the count of a MatrixArray4x3 is in registers, while a MatrixArray still counts
  // matrices; the next line multiplies those by four.
  if (kind == 3) count *= 3;
  counter = reg + count * (kind == 1 || kind == 2 ? 4 : 1);
  if (reg == -1) {
    m_Messages.push_back(
        FormatString("Error in %s->Register: Find %s; Expected Integer\n", what, Shown(element, "Register")));
    return;
  }
  std::string value = Attribute(element, "Value");
  std::string name;
  if (ParseVariableReference(value, name)) {
    std::string tuning[4];
    const char* const kParams[4] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
    for (int i = 0; i < 4; ++i) {
      // Params is the default for the four components and ParamX to ParamW override one each:
      // Params "1" with ParamY "2" gives 1, 2, 1, 1.
      tuning[i] = Attribute(element, "Params");
      if (element->Attribute(kParams[i])) tuning[i] = element->Attribute(kParams[i]);
    }
    m_Technique.DeclareVariable(name, m_nPassIndex, tuning[0], tuning[1], tuning[2], tuning[3]);
    EffectVariablePtr variable = m_Technique.GetVariable(name);
    variable->m_nCapacity = count;
    // Array variables are set to an empty array of their form. A 4x3 matrix array goes with the
    // vectors, three to a matrix, which matches the tripled count.
    if (kind == 2) variable->SetMatrixArray(nullptr, 0);
    if (kind == 3 || kind == 4) variable->SetVectorArray(nullptr, 0);
    if (pixel) {
      m_Pass.AddPixelShaderConstant(reg, kind, variable, count);
      // Noted for the declaration lines of HLSL code. A literal vector has no name, so it gets a
      // register but no declaration.
      m_PixelConstants.push_back({reg, Attribute(element, "Type"), name, count});
    } else {
      m_Pass.AddVertexShaderConstant(reg, kind, variable, count);
      m_VertexConstants.push_back({reg, Attribute(element, "Type"), name, count});
    }
    return;
  }
  D3DXVECTOR4 vector;
  // The literal form is four numbers in round brackets, such as "(1, 0.5, 0, 1)". With fewer than
  // four readable numbers the element is refused.
  if (std::sscanf(value.c_str(), "(%f, %f, %f, %f)", &vector.x, &vector.y, &vector.z, &vector.w) == 4) {
    EffectVariable literal;
    literal.SetVector(vector);
    if (pixel)
      m_Pass.AddLocalPixelShaderConstant(reg, kind, literal);
    else
      m_Pass.AddLocalVertexShaderConstant(reg, kind, literal);
    return;
  }
  m_Messages.push_back(
      FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", what, Shown(element, "Value")));
}

// ---- Shaders ----

void EffectDescriptionReader::ReadVertexShader(const TiXmlElement* element) {
  m_MatchVariable.clear();
  m_MatchEqual = 0;
  m_MatchDefault = -1;
  m_ShaderName = Attribute(element, "Name");
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (NameIs(child, "Declaration"))
      ReadVertexDeclaration(child);
    else if (NameIs(child, "Code"))
      ReadVertexShaderCode(child);
    else if (NameIs(child, "Match"))
      ReadShaderMatch(child);
  }
  ReadShaderLink(element, false);
}

void EffectDescriptionReader::ReadPixelShader(const TiXmlElement* element) {
  m_MatchVariable.clear();
  m_MatchEqual = 0;
  m_MatchDefault = -1;
  m_ShaderName = Attribute(element, "Name");
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (NameIs(child, "Code"))
      ReadPixelShaderCode(child);
    else if (NameIs(child, "Match"))
      ReadShaderMatch(child);
  }
  ReadShaderLink(element, true);
}

// Reuses a shader that was read earlier under a Name, possibly in another pass or technique. Links
// to shaders further down the text are not found; they leave a message and add no shader to the
// pass. The linking element brings its own match, while declaration and semantics come from the
// named vertex shader.
void EffectDescriptionReader::ReadShaderLink(const TiXmlElement* element, bool pixel) {
  const char* link = element->Attribute("Link");
  if (!link) return;
  if (pixel) {
    auto found = m_NamedPixelShaders.find(link);
    if (found == m_NamedPixelShaders.end()) {
      m_Messages.push_back(FormatString("Can't find link to pixel shader %s\n", link));
      return;
    }
    DWORD equal;
    EffectVariablePtr variable = ResolveMatch(equal);
    m_Pass.AddPixelShader(found->second.Get(), variable, equal);
    return;
  }
  auto found = m_NamedVertexShaders.find(link);
  if (found == m_NamedVertexShaders.end()) {
    m_Messages.push_back(FormatString("Can't find link to vertex shader %s\n", link));
    return;
  }
  DWORD equal;
  EffectVariablePtr variable = ResolveMatch(equal);
  m_Pass.AddVertexShader(found->second.shader.Get(), found->second.declaration.Get(), variable, equal);
  m_Pass.SetVertexComponents(found->second.semantics);
}

// Reads the condition under which a shader applies, as in Value "Variable:Quality", Equal "2",
// Default "1". The result waits in the m_Match members until ResolveMatch uses it.
void EffectDescriptionReader::ReadShaderMatch(const TiXmlElement* element) {
  std::string name;
  if (!ParseVariableReference(Attribute(element, "Value"), name)) {
    m_Messages.push_back("Expected variable in 'Value' attribute\n");
    return;
  }
  m_MatchVariable = name;
  const char* equal = element->Attribute("Equal");
  unsigned value = 0;
  if (!equal || std::sscanf(equal, "%u", &value) != 1) {
    m_Messages.push_back("Expected integer in 'Equal' attribute\n");
    return;
  }
  m_MatchEqual = value;
  const char* def = element->Attribute("Default");
  int defaultValue = -1;
  // A missing or unreadable Default becomes -1, which ResolveMatch takes as no default.
  if (!def || std::sscanf(def, "%i", &defaultValue) != 1) defaultValue = -1;
  m_MatchDefault = defaultValue;
}

// Returns null and sets equal to 0 when the shader has no Match. Otherwise the variable is
// declared for the current pass and handed back with the number to compare.
EffectVariablePtr EffectDescriptionReader::ResolveMatch(DWORD& equal) {
  equal = 0;
  if (m_MatchVariable.empty()) return nullptr;
  m_Technique.DeclareVariable(m_MatchVariable, m_nPassIndex, "", "", "", "");
  EffectVariablePtr variable = m_Technique.GetVariable(m_MatchVariable);
  // The default goes only into a variable that has no type yet or is already a DWORD; one used
  // before as a matrix or vector keeps its type and value.
  if (m_MatchDefault >= 0 &&
      (variable->m_Type == EffectVariable::TVUndefined || variable->m_Type == EffectVariable::TVDWORD)) {
    variable->m_Type = EffectVariable::TVDWORD;
    variable->m_dwValue = static_cast<DWORD>(m_MatchDefault);
  }
  equal = m_MatchEqual;
  return variable;
}

void EffectDescriptionReader::ReadVertexDeclaration(const TiXmlElement* element) {
  m_nStream = 0;
  m_Declaration.clear();
  m_Semantics.clear();
  // Usage indices count over the whole declaration, so they are cleared here and not per stream.
  m_UsageCounts.clear();
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    if (NameIs(child, "Stream")) ReadVertexStream(child);
  // The end element that CreateVertexDeclaration looks for; without it the call would read past
  // the vector.
  m_Declaration.push_back({0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
}

// Offsets restart at 0 in a new stream. The stream number rises afterwards, even when the stream
// held no registers.
void EffectDescriptionReader::ReadVertexStream(const TiXmlElement* element) {
  m_nOffset = 0;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    if (NameIs(child, "Register")) ReadVertexRegister(child);
  ++m_nStream;
}

// Adds one vertex element at the running offset: POSITION FLOAT3 at 0, NORMAL FLOAT3 at 12,
// TEXCOORD FLOAT2 at 24, after which the offset is 32. The order of the elements sets the layout,
// while Number merely has to be a readable integer other than -1.
void EffectDescriptionReader::ReadVertexRegister(const TiXmlElement* element) {
  const char* semantics = element->Attribute("Semantics");
  if (!semantics) {
    m_Messages.push_back("Error in Declaration->Stream->Register->Semantics: empty value\n");
    return;
  }
  const char* numberText = element->Attribute("Number");
  int number = -1;
  if (!numberText || std::sscanf(numberText, "%i", &number) != 1 || number == -1) {
    m_Messages.push_back(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                      Shown(element, "Number")));
    return;
  }
  std::string typeExpected, usageExpected;
  DWORD type = VertexElementTypeFromName(Attribute(element, "Type"), typeExpected);
  DWORD usage = VertexElementUsageFromName(semantics, usageExpected);
  // The first TEXCOORD of a declaration gets index 0, the second index 1, so a repeated semantic
  // stays distinct.
  int usageIndex = m_UsageCounts[usage]++;
  if (!typeExpected.empty())
    m_Messages.push_back(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                                      Shown(element, "Type"), typeExpected.c_str()));
  if (!usageExpected.empty())
    m_Messages.push_back(
        FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n", semantics,
                     usageExpected.c_str()));
  if (typeExpected.empty() && usageExpected.empty()) {
    // Bytes per element, indexed by the D3DDECLTYPE value: FLOAT1 to FLOAT4, D3DCOLOR, UBYTE4,
    // SHORT2, SHORT4. The order has to follow that enumeration.
    static const WORD kBytes[] = {4, 8, 12, 16, 4, 4, 4, 8};
    m_Declaration.push_back({m_nStream, m_nOffset, static_cast<BYTE>(type), D3DDECLMETHOD_DEFAULT,
                             static_cast<BYTE>(usage), static_cast<BYTE>(usageIndex)});
    m_nOffset = static_cast<unsigned short>(m_nOffset + kBytes[type]);
  }
  m_Semantics.push_back(semantics);
}

// Spares the effect's code from declaring its constants. The lines added shift the line numbers of
// compiler messages, which is why AnnotateShaderErrors works on the combined text.
std::string EffectDescriptionReader::PrependVertexShaderDeclarations(const std::string& code) const {
  return DeclarationLines(m_VertexConstants) + code;
}

std::string EffectDescriptionReader::PrependPixelShaderDeclarations(const std::string& code) const {
  std::string text;
  for (const auto& s : m_Samplers)
    text += FormatString("sampler %s : register(s%u);\n", s.name.c_str(), static_cast<unsigned>(s.stage));
  text += "\n";
  text += DeclarationLines(m_PixelConstants);
  text += "\n";
  return text + code;
}

void EffectDescriptionReader::ReadVertexShaderCode(const TiXmlElement* element) { ReadShaderCode(element, false); }

void EffectDescriptionReader::ReadPixelShaderCode(const TiXmlElement* element) { ReadShaderCode(element, true); }

// Compiles one shader and adds it to the current pass. A text that does not compile leaves a
// message and the pass goes on without the shader, but an object the device cannot create raises
// an exception, which gives up the pass being read.
void EffectDescriptionReader::ReadShaderCode(const TiXmlElement* element, bool pixel) {
  const TiXmlNode* first = element->FirstChild();
  if (!first || !first->ToText()) return;
  std::string code = first->Value();
  std::string compiled;
  ComHolder<ID3DXBuffer> shaderBuffer, errors;
  HRESULT hr;
  const char* type = element->Attribute("Type");
  // Code without Type "hlsl" is assembled as it stands; the declaration lines are HLSL and would
  // not assemble.
  if (!type || strcasecmp(type, "hlsl") != 0) {
    compiled = code;
    hr = D3DXAssembleShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr, 0,
                            shaderBuffer.Out(), errors.Out());
  } else {
    compiled = pixel ? PrependPixelShaderDeclarations(code) : PrependVertexShaderDeclarations(code);
    const char* entry = element->Attribute("Entry");
    const char* profile = element->Attribute("Profile");
    hr = D3DXCompileShader(compiled.c_str(), static_cast<UINT>(compiled.size()), nullptr, nullptr,
                           entry ? entry : "main", profile ? profile : (pixel ? "ps_2_0" : "vs_2_0"), 0,
                           shaderBuffer.Out(), errors.Out(), nullptr);
  }
  // Kept before the result is checked, so the texts of failed shaders can be looked up as well.
  m_ShaderTexts.push_back(compiled);
  if (FAILED(hr) || !shaderBuffer) {
    std::string annotated = AnnotateShaderErrors(compiled, ErrorText(errors.Get()));
    m_Messages.push_back(pixel ? FormatString("Error in pixel shader: \n%s\n", annotated.c_str())
                               : FormatString("Error in vertex shader: %s\n", annotated.c_str()));
    return;
  }
  // The tokens belong to shaderBuffer, which has to live until the shader has been created.
  const DWORD* tokens = static_cast<const DWORD*>(shaderBuffer->GetBufferPointer());
  IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
  std::string effectName = m_pEffect ? m_pEffect->GetName() : "";
  DWORD equal;
  if (pixel) {
    ComHolder<IDirect3DPixelShader9> shader;
    // Without a device the text is still compiled and its errors reported, then this counts as a
    // failed creation.
    hr = device ? device->CreatePixelShader(tokens, shader.Out()) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
      m_Messages.push_back(FormatString("Effect %s: Failed to create pixel shader: %s\n", effectName.c_str(),
                                        DXGetErrorStringA(hr)));
      throw ErrorPixelShaderLoading();
    }
    EffectVariablePtr variable = ResolveMatch(equal);
    m_Pass.AddPixelShader(shader.Get(), variable, equal);  // the pass entry takes its own reference
    // Moving empties the holder, so this comes after the pass has been given the pointer. A name
    // used again replaces the earlier shader for later links.
    if (!m_ShaderName.empty()) m_NamedPixelShaders[m_ShaderName] = std::move(shader);
    return;
  }
  ComHolder<IDirect3DVertexDeclaration9> declaration;
  // The null test is needed here alone: without a device this fails and throws, so the shader
  // creation below can use the pointer directly.
  hr = device ? device->CreateVertexDeclaration(m_Declaration.data(), declaration.Out()) : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    m_Messages.push_back(FormatString("Effect %s: Failed to create vertex declaration: %s\n", effectName.c_str(),
                                      DXGetErrorStringA(hr)));
    throw ErrorVertexShaderLoading();
  }
  ComHolder<IDirect3DVertexShader9> shader;
  hr = device->CreateVertexShader(tokens, shader.Out());
  if (FAILED(hr)) {
    m_Messages.push_back(FormatString("Effect %s: Failed to create vertex shader: %s\n", effectName.c_str(),
                                      DXGetErrorStringA(hr)));
    throw ErrorVertexShaderLoading();
  }
  EffectVariablePtr variable = ResolveMatch(equal);
  // Both pointers are handed to the pass before the holders are moved into the map.
  m_Pass.AddVertexShader(shader.Get(), declaration.Get(), variable, equal);
  m_Pass.SetVertexComponents(m_Semantics);
  if (!m_ShaderName.empty())
    m_NamedVertexShaders[m_ShaderName] = {std::move(shader), m_Semantics, std::move(declaration)};
}
