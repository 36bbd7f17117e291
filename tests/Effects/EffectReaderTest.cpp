/*
 * Feeds small XML texts to EffectDescriptionReader and compares the resulting Effect, the reader's
 * messages and the shader text it builds with exact expected values. Many tests wrap a fragment in
 * one technique with one pass, parse it, and then look straight into the fields of the effect and
 * the reader. The plain tests run without a device, while those on EffectShaders create shader
 * objects and therefore use the software device of EffectDeviceTest. The reader collects its
 * messages in document order, so both their index and their count are checked.
 */
#include <Engine/EffectDescriptionReader.h>

#include <platform/d3d9_testing.h>

#include "EffectTestSupport.h"

namespace {

// One attribute pair and its outcome. A non-null refusal selects the other branch of the test,
// which compares neither number nor expectedValue, so both are mere filler in refused rows.
struct ValueCase {
  const char* element;  // TextureStageState, SamplerState or RenderState
  const char* state;
  const char* value;
  DWORD number;         // expected state number
  DWORD expectedValue;  // when accepted
  const char* refusal;  // expected list, or null when accepted
};

// Names and values match in any case, but a state with named values refuses numbers: CullMode None
// is stored as 1, yet "1" is refused. Float states keep the bits of the float, so "2.0" becomes
// 0x40000000. Flags combine only in the listed spelling: Count3|Projected gives 3 + 256 = 259,
// while Projected|Count3 is refused. TexCoordIndex accepts a number or a name, and in
// "1|CameraSpaceNormal" the leading 1 decides and the rest is ignored. The border colour has nine
// hex digits, one more than a DWORD holds, and still yields 0xFFFFFFFF.
const ValueCase kValueCases[] = {
    {"TextureStageState", "colorop", "modulate2x", 1, 5, nullptr},
    {"TextureStageState", "COLOROP", "Modulate2X", 1, 5, nullptr},
    {"RenderState", "AlphaBlendEnable", "1", 27, 0, "TRUE or FALSE"},
    {"RenderState", "AlphaBlendEnable", "false", 27, 0, nullptr},
    {"RenderState", "CullMode", "1", 22, 0, "CCW, CW, NONE"},
    {"RenderState", "CullMode", "None", 22, 1, nullptr},
    {"RenderState", "DepthBias", "-0.0001", 195, 0xB8D1B717, nullptr},
    {"RenderState", "TextureFactor", "0x80808080", 60, 0x80808080, nullptr},
    {"SamplerState", "BorderColor", "0xfffffffff", 4, 0xFFFFFFFF, nullptr},
    {"TextureStageState", "TexCoordIndex", "1", 11, 1, nullptr},
    {"TextureStageState", "TexCoordIndex", "1|CameraSpaceNormal", 11, 1, nullptr},
    {"TextureStageState", "TexCoordIndex", "CameraSpaceReflectionVector", 11, 0x30000, nullptr},
    {"TextureStageState", "TexCoordIndex", "Sphere", 11, 0,
     "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
    {"TextureStageState", "TextureTransformFlags", "Count3|Projected", 24, 259, nullptr},
    {"TextureStageState", "TextureTransformFlags", "Projected|Count3", 24, 0,
     "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, COUNT4|PROJECTED, "
     "DISABLE, PROJECTED"},
    {"TextureStageState", "ColorArg1", "Texture|Complement", 2, 0,
     "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
    {"RenderState", "VertexBlend", "x", 151, 0, "0WEIGHTS, 1WEIGHTS, 2WEIGHTS, 3WEIGHTS, DISABLE, TWEENING"},
    {"RenderState", "PointSizeMin", "2.0", 155, 0x40000000, nullptr},
};

// The body is inserted as it stands, so it must be well-formed XML with its own quotes and CDATA.
// The names E and T matter to tests that compare messages or look up the technique.
std::string PassText(const std::string& body) {
  return "<Effect><Name>E</Name><Technique><Name>T</Name><Pass>" + body + "</Pass></Technique></Effect>";
}

// Falls back to an empty pass unless there is exactly one technique with exactly one pass, so a
// failed parse shows up as missing entries instead of an index out of range. The fallback is
// static because a reference is returned. Otherwise the reference points into the effect and lives
// only as long as it does.
const Pass& OnlyPass(const Effect& effect) {
  static const Pass kEmpty;
  if (effect.m_Techniques.size() != 1 || effect.m_Techniques[0].m_Passes.size() != 1) return kEmpty;
  return effect.m_Techniques[0].m_Passes[0];
}

TEST(EffectReader, StateValueTable) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(std::string(c.state) + "=" + c.value);
    std::string element = std::string("<") + c.element + " State=\"" + c.state + "\" Value=\"" + c.value + "\"/>";
    // Sampler and texture stage states belong to a Stage element, while render states sit directly
    // in the pass.
    std::string body = std::string(c.element) == "RenderState" ? element : "<Stage>" + element + "</Stage>";
    std::string text = PassText(body);
    Effect effect;
    EffectDescriptionReader reader;
    // A refused value does not fail the parse: Parse still returns true and the refusal appears
    // only as a message.
    ASSERT_TRUE(reader.Parse(text.c_str(), text.size(), &effect));
    const Pass& pass = OnlyPass(effect);
    if (c.refusal) {
      ASSERT_EQ(1u, reader.m_Messages.size());
      // The message repeats the value in the spelling of the XML, whereas the list of accepted
      // values is in upper case.
      EXPECT_EQ(std::string("Error: Find: ") + c.value + "; expected: " + c.refusal + ".", reader.m_Messages[0]);
      // A refused state must leave no entry behind in any of the three lists, not even one with a
      // default value.
      EXPECT_TRUE(pass.m_RenderStates.empty() && pass.m_SamplerStates.empty() &&
                  pass.m_TextureStageStates.empty());
      continue;
    }
    EXPECT_TRUE(reader.m_Messages.empty());
    std::string kind = c.element;
    DWORD number = 0, value = 0;
    // The size test comes before the index, so a missing or doubled entry ends in the failure
    // branch below. Literal values are held in a variable object too, which is why the number is
    // read through variable.
    if (kind == "RenderState" && pass.m_RenderStates.size() == 1) {
      number = pass.m_RenderStates[0].state;
      value = pass.m_RenderStates[0].variable->m_dwValue;
    } else if (kind == "SamplerState" && pass.m_SamplerStates.size() == 1) {
      number = pass.m_SamplerStates[0].type;
      value = pass.m_SamplerStates[0].variable->m_dwValue;
    } else if (kind == "TextureStageState" && pass.m_TextureStageStates.size() == 1) {
      number = pass.m_TextureStageStates[0].type;
      value = pass.m_TextureStageStates[0].variable->m_dwValue;
    } else {
      ADD_FAILURE() << "no entry";
    }
    EXPECT_EQ(c.number, number);
    EXPECT_EQ(c.expectedValue, value);
  }
}

// A failed lookup fills the string with the whole name table, sorted and separated by commas, for
// use in the message.
TEST(EffectReader, UnknownStateNamesListTheirTable) {
  std::string expected;
  SamplerStateFromName("AddressQ", expected);
  EXPECT_EQ("Error: Find: AddressQ; expected: ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, "
            "MAXMIPLEVEL, MINFILTER, MIPFILTER, MIPMAPLODBIAS.",
            FormatString("Error: Find: %s; expected: %s.", "AddressQ", expected.c_str()));
  for (const char* name : {"SCISSORTESTENABLE", "PointSize_Min"}) {
    // Emptied so that the position and the count below describe the list of this call alone.
    expected.clear();
    RenderStateFromName(name, expected);
    EXPECT_EQ(0u, expected.find("ALPHABLENDENABLE, ALPHAFUNC")) << name;
    // Names are counted as commas plus one, so 69 names mean 68 commas. Adding or removing a
    // render state changes this number.
    EXPECT_EQ(69, std::count(expected.begin(), expected.end(), ',') + 1) << name;
  }
  // A variable value does not rescue an unknown state, and declares nothing.
  std::string text = PassText("<RenderState State=\"Bogus\" Value=\"Variable:Foo\"/>");
  Effect effect;
  EffectDescriptionReader reader;
  reader.Parse(text.c_str(), text.size(), &effect);
  ASSERT_EQ(1u, effect.m_Techniques.size());
  // The reference to Foo must not be registered when its state is refused, or the technique would
  // claim a variable that nothing uses.
  EXPECT_FALSE(effect.m_Techniques[0].HasVariable("Foo"));
  EXPECT_EQ(1u, reader.m_Messages.size());
}

// Each of the three elements lacks one attribute and yields one message. The missing State of the
// first leaves nothing between "Find: " and the semicolon, and the missing Value of the texture is
// printed as an empty pair of quotes.
TEST(EffectReader, AbsentAttributesReadAsEmptyText) {
  std::string text = PassText("<RenderState Value=\"True\"/><Stage><Texture/></Stage><Transform State=\"View\"/>");
  Effect effect;
  EffectDescriptionReader reader;
  reader.Parse(text.c_str(), text.size(), &effect);
  ASSERT_EQ(3u, reader.m_Messages.size());
  // Only the start is compared, since the full list of render states follows.
  EXPECT_EQ(0u, reader.m_Messages[0].find("Error: Find: ; expected: ALPHABLENDENABLE"));
  EXPECT_EQ("Warning: Texture value is not a variable(\"\").", reader.m_Messages[1]);
  EXPECT_EQ("Transformation value must be variable\n", reader.m_Messages[2]);
}

// The prefix "Variable:" matches in any case and everything after the colon is the name,
// unchanged: a leading space stays, and an empty name still counts as a reference. A shortened
// prefix is no reference, and then the test makes no demand on the name.
TEST(EffectReader, VariableReferences) {
  struct Case {
    const char* value;
    bool isReference;
    const char* name;
  } cases[] = {{"variable:Foo", true, "Foo"}, {"Variable: Foo", true, " Foo"}, {"Variable:", true, ""},
               {"Variabl", false, ""}, {"Var:Foo", false, ""}};
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(c.isReference, ParseVariableReference(c.value, name)) << c.value;
    if (c.isReference) {
      EXPECT_EQ(c.name, name) << c.value;
    }
  }
}

// Disabled passes and techniques vanish, but a disabled stage keeps its number. Technique Two is
// dropped although its Disabled element comes after its passes, while Three stays as a technique
// without passes. The lower-case root element is accepted as well.
TEST(EffectReader, DisabledRulesAndPassIndex) {
  std::string text =
      "<effect><Name>  Basic   Diffuse </Name>"
      "<Technique><Name>One</Name>"
      "<Pass><Disabled/><RenderState State=\"Lighting\" Value=\"Variable:A\"/></Pass>"
      "<Pass><RenderState State=\"Lighting\" Value=\"Variable:B\"/>"
      "<Stage><Disabled/></Stage><Stage><TextureStageState State=\"ColorOp\" Value=\"Add\"/></Stage>"
      "<Stage><Texture Value=\"NULL\"/></Stage></Pass>"
      "</Technique>"
      "<Technique><Name>Two</Name><Pass/><Pass/><Disabled/></Technique>"
      "<Technique><Name>Three</Name><Pass><Disabled/></Pass></Technique>"
      "</effect>";
  Effect effect;
  EffectDescriptionReader reader;
  ASSERT_TRUE(reader.Parse(text.c_str(), text.size(), &effect));
  // Outer blanks are removed and inner runs shrink to one space. The technique receives the same
  // cleaned name below.
  EXPECT_EQ("Basic Diffuse", effect.GetName());
  ASSERT_EQ(2u, effect.m_Techniques.size());
  const Technique& one = effect.m_Techniques[0];
  EXPECT_EQ("One", one.GetName());
  EXPECT_EQ("Basic Diffuse", one.m_EffectName);
  ASSERT_EQ(1u, one.m_Passes.size());
  // The names map to the set of pass indices that use them. B sits in the second Pass element, but
  // the disabled one before it takes no index, so the set is {0}.
  EXPECT_EQ(std::set<int>{0}, one.m_DeclaredNames.at("B"));
  const Pass& pass = one.m_Passes[0];
  ASSERT_EQ(1u, pass.m_TextureStageStates.size());
  // ColorOp stands in the second Stage element. The disabled first stage still uses up number 0,
  // so this one is stage 1.
  EXPECT_EQ(1, pass.m_TextureStageStates[0].stage);
  EXPECT_TRUE(pass.m_Textures.empty());
  ASSERT_EQ(1u, reader.m_Messages.size());
  EXPECT_EQ("Warning: Texture value is not a variable(\"NULL\").", reader.m_Messages[0]);
  EXPECT_EQ("Three", effect.m_Techniques[1].GetName());
  EXPECT_TRUE(effect.m_Techniques[1].m_Passes.empty());

  Effect none;
  // The root must be named Effect. A longer name that merely starts the same way makes Parse
  // return false.
  std::string wrong = "<Effects><Technique/></Effects>";
  EXPECT_FALSE(EffectDescriptionReader().Parse(wrong.c_str(), wrong.size(), &none));
}

// A UTF-8 character cut short by a NUL made TinyXML step over the NUL and read
// the bytes behind the text's end.
TEST(EffectReader, NothingBehindANulIsRead) {
  // The string is joined from pieces because a single literal would end at the NUL when converted
  // to std::string. The byte F0 announces a four-byte character, so a decoder trusting it would
  // take the NUL and two more bytes. Parse receives the full size, with the hidden Effect element
  // inside it, and must still find nothing.
  const std::string text = std::string("\xEF\xBB\xBF<Note Text=\"\xF0") + '\0' +
                           "ab\"/><Effect><Name>Hidden</Name></Effect>";
  Effect effect;
  EXPECT_FALSE(EffectDescriptionReader().Parse(text.c_str(), text.size(), &effect));
  EXPECT_EQ("", effect.GetName());
}

// Element text counts only when it is the first child, so the comment before X leaves the name
// empty. In the condition, a Texture without text adds no entry, and the others become pairs of
// text and Type attribute, with an empty string for an absent Type.
TEST(EffectReader, ConditionAndElementText) {
  std::string text =
      "<Effect><Name><!-- c -->X</Name><Condition><Texture/><Texture>Diffuse</Texture>"
      "<Texture Type=\"2D\">Light</Texture></Condition></Effect>";
  Effect effect;
  EffectDescriptionReader reader;
  reader.Parse(text.c_str(), text.size(), &effect);
  EXPECT_EQ("", effect.GetName());
  ASSERT_EQ(2u, effect.m_Condition.size());
  EXPECT_EQ(std::make_pair(std::string("Diffuse"), std::string()), effect.m_Condition[0]);
  EXPECT_EQ(std::make_pair(std::string("Light"), std::string("2D")), effect.m_Condition[1]);
}

// ---- Shader constants, declarations and code ----

class EffectShaders : public EffectDeviceTest {
 protected:
  Effect effect;
  EffectDescriptionReader reader;
  bool Read(const std::string& text) { return reader.Parse(text.c_str(), text.size(), &effect); }
};

// Registers are handed out in document order from a running count. Matrices at 0 and 4 and vectors
// at 8 and 9 put Bones at 10; its 70 entries of three registers fill 10 to 219, so the literal
// lands on 220. Register="80" moves the count itself, which is why F follows E at 84. Pixel
// constants have their own count, starting at 0.
TEST_F(EffectShaders, ConstantRegisters) {
  Read(PassText(
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:A\"/>"
      "<VertexShaderConstant Type=\"matrix\" Value=\"Variable:B\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:C\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:D\"/>"
      "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"70\" Value=\"Variable:Bones\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"(1,2, 3,4)\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Register=\"80\" Value=\"Variable:E\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:F\"/>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:P\"/>"
      "<VertexShaderConstant Type=\"Matrix\" Register=\"abc\" Value=\"Variable:G\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:H\"/>"
      "<VertexShaderConstant Type=\"Float4\" Value=\" (1,2,3,4)\"/>"
      "<VertexShaderConstant Type=\"Float5\" Value=\"Variable:I\"/>"));
  ASSERT_EQ(1u, effect.m_Techniques.size());
  const Pass& pass = OnlyPass(effect);
  std::vector<int> registers;
  for (const auto& c : pass.m_VertexShaderConstants) registers.push_back(c.firstRegister);
  // Nine of the twelve vertex constants remain: G has a bad register, the vector with a leading
  // space is not a literal, and Float5 is no type. H, coming after the refused G, is expected at 3
  // and not at 85.
  EXPECT_EQ((std::vector<int>{0, 4, 8, 9, 10, 220, 80, 84, 3}), registers);
  ASSERT_EQ(1u, pass.m_PixelShaderConstants.size());
  EXPECT_EQ(0, pass.m_PixelShaderConstants[0].firstRegister);
  const EffectVariable& bones = *pass.m_VertexShaderConstants[4].variable;
  EXPECT_EQ(EffectVariable::TVVectorArray, bones.m_Type);
  // Sizes are in registers, not in matrices: 70 * 3 = 210. The generated declaration below still
  // says Bones[70], because a float4x3 element already spans three registers.
  EXPECT_EQ(210u, bones.m_nCapacity);
  EXPECT_EQ(210, pass.m_VertexShaderConstants[4].arraySize);
  EXPECT_EQ(0, pass.m_VertexShaderConstants[5].arraySize);  // the literal
  EXPECT_EQ(3.0f, pass.m_VertexShaderConstants[5].variable->m_Vector.z);
  // The literal at c220 has no variable name and therefore gets no declaration. The lines follow
  // document order and the code is appended directly, without a blank line.
  EXPECT_EQ("float4x4 A : register(c0);\nfloat4x4 B : register(c4);\nfloat4 C : register(c8);\n"
            "float4 D : register(c9);\nfloat4x3 Bones[70] : register(c10);\nfloat4x4 E : register(c80);\n"
            "float4 F : register(c84);\nfloat4 H : register(c3);\ncode",
            reader.PrependVertexShaderDeclarations("code"));
  ASSERT_EQ(3u, reader.m_Messages.size());
  EXPECT_EQ("Error in VertexShaderConstant->Register: Find abc; Expected Integer\n", reader.m_Messages[0]);
  EXPECT_EQ("Error in VertexShaderConstant->Value: Find  (1,2,3,4); Expected variable or vector\n",
            reader.m_Messages[1]);
  EXPECT_EQ("Error in VertexShaderConstant->Type: Find Float5; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
            "\"MatrixArray4x3\" or \"Float4Array\"\n",
            reader.m_Messages[2]);
}

// The sampler is named after the texture variable and takes its register from the stage. An absent
// Type is printed as (null) here, unlike the absent state attributes, which read as empty text.
TEST_F(EffectShaders, PixelDeclarationsAndAbsentAttributes) {
  Read(PassText("<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
                "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Colour\"/>"
                "<PixelShaderConstant Value=\"Variable:X\"/>"));
  EXPECT_EQ("sampler Diffuse : register(s0);\n\nfloat4 Colour : register(c0);\n\nmain",
            reader.PrependPixelShaderDeclarations("main"));
  ASSERT_EQ(1u, reader.m_Messages.size());
  EXPECT_EQ("Error in PixelShaderConstant->Type: Find (null); Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
            "\"MatrixArray4x3\" or \"Float4Array\"\n",
            reader.m_Messages[0]);
  EffectDescriptionReader empty;
  EXPECT_EQ("\n\nvoid main", empty.PrependPixelShaderDeclarations("void main"));
}

TEST_F(EffectShaders, AnnotatedErrors) {
  std::string text;
  for (int i = 1; i <= 14; ++i) text += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ("x(12,5): error X1: bad\nline 12\n     ^\n",
            AnnotateShaderErrors(text, "x(12,5): error X1: bad\r\nno position here\n"));
  // Positions outside the text keep only the message.
  EXPECT_EQ("x(0,1): a\nx(99,1): b\n", AnnotateShaderErrors(text, "x(0,1): a\nx(99,1): b"));
  EXPECT_EQ("", AnnotateShaderErrors(text, ""));
}

// Two streams with five elements. Register numbers run on from stream to stream, while byte
// offsets start again at 0 in each.
const char* const kVertexShader =
    "<VertexShader Name=\"VS\"><Declaration>"
    "<Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
    "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
    "<Register Number=\"2\" Type=\"Float2\" Semantics=\"Texcoord\"/></Stream>"
    "<Stream><Register Number=\"3\" Type=\"Float4\" Semantics=\"Tangent\"/>"
    "<Register Number=\"4\" Type=\"Float4\" Semantics=\"Binormal\"/></Stream>"
    "</Declaration><Code><![CDATA[vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n]]></Code></VertexShader>";

// The link to Later has no target, so it adds a message and no entry. The link to VS shares the
// shader object already created and adds its own match condition: the value to compare with comes
// from Equal, the initial value of the variable from Default.
TEST_F(EffectShaders, DeclarationAndLinks) {
  Read(PassText(std::string("<VertexShader Link=\"Later\"/>") + kVertexShader +
                "<VertexShader Link=\"VS\"><Match Value=\"Variable:M\" Equal=\"2\" Default=\"3\"/></VertexShader>"));
  ASSERT_EQ(1u, effect.m_Techniques.size());
  const Pass& pass = OnlyPass(effect);
  ASSERT_EQ(1u, reader.m_Messages.size()) << reader.m_Messages[0];
  EXPECT_EQ("Can't find link to vertex shader Later\n", reader.m_Messages[0]);
  ASSERT_EQ(2u, pass.m_VertexShaders.size());
  EXPECT_EQ(pass.m_VertexShaders[0].shader, pass.m_VertexShaders[1].shader);
  EXPECT_EQ(2u, pass.m_VertexShaders[1].matchValue);
  EXPECT_EQ(3u, pass.m_VertexShaders[1].matchVariable->m_dwValue);
  // Five elements plus the end marker, whose stream number is 0xFF.
  ASSERT_EQ(6u, reader.m_Declaration.size());
  // Offsets add up the preceding sizes within a stream: two Float3 of 12 bytes each put the Float2
  // at 24, and one Float4 puts the next at 16.
  const WORD offsets[] = {0, 12, 24, 0, 16};
  const WORD streams[] = {0, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(offsets[i], reader.m_Declaration[i].Offset) << i;
    EXPECT_EQ(streams[i], reader.m_Declaration[i].Stream) << i;
  }
  EXPECT_EQ(0xFF, reader.m_Declaration[5].Stream);
  // "Texcoord" is not a component name: it counts as Position.
  EXPECT_TRUE(pass.m_VertexComponents[Pass::Position]);
  EXPECT_FALSE(pass.m_VertexComponents[Pass::TexCoord]);
  EXPECT_TRUE(pass.m_VertexComponents[Pass::Tangent]);
}

// Each of the four registers breaks a different rule: empty semantics, a negative number, an
// unknown type and an unknown semantic. Each yields exactly one message, so checking a register
// stops at its first error. The absent Code element adds no fifth message.
TEST_F(EffectShaders, RegisterMessages) {
  Read(PassText("<VertexShader><Declaration><Stream>"
                "<Register Number=\"0\" Type=\"Float3\"/>"
                "<Register Number=\"-1\" Type=\"Float3\" Semantics=\"Position\"/>"
                "<Register Number=\"0\" Type=\"Float5\" Semantics=\"Position\"/>"
                "<Register Number=\"0\" Type=\"Float1\" Semantics=\"PSize\"/>"
                "</Stream></Declaration></VertexShader>"));
  ASSERT_EQ(4u, reader.m_Messages.size());
  EXPECT_EQ("Error in Declaration->Stream->Register->Semantics: empty value\n", reader.m_Messages[0]);
  EXPECT_EQ("Error in Declaration->Stream->Register->Number: Find -1; Expected Integer\n", reader.m_Messages[1]);
  EXPECT_EQ("Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, "
            "FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4\n",
            reader.m_Messages[2]);
  EXPECT_EQ("Error in Declaration->Stream->Register->Semantic: Find PSize; Expected one of: BINORMAL, BLENDINDICES, "
            "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n",
            reader.m_Messages[3]);
  EXPECT_EQ(1u, reader.m_Declaration.size());  // the end marker only
  // Two semantics remain recorded although no register made it into the declaration.
  EXPECT_EQ(2u, reader.m_Semantics.size());
}

// Each Match applies to the Code that follows it, so one PixelShader element yields three entries.
// Only the first Match gives a Default, which sets the DWORD variable K to 3.
TEST_F(EffectShaders, ThreeMatchedPixelShaders) {
  std::string code = "<Code><![CDATA[ps.1.1\ntex t0\nmov r0, t0\n]]></Code>";
  Read(PassText("<PixelShader><Match Value=\"Variable:K\" Equal=\"3\" Default=\"3\"/>" + code +
                "<Match Value=\"Variable:K\" Equal=\"4\"/>" + code + "<Match Value=\"Variable:K\" Equal=\"5\"/>" +
                code + "</PixelShader>"));
  // The streamed text is evaluated only when the assertion fails, and then the list holds at least
  // one message.
  ASSERT_TRUE(reader.m_Messages.empty()) << reader.m_Messages[0];
  const Pass& pass = OnlyPass(effect);
  ASSERT_EQ(3u, pass.m_PixelShaders.size());
  EXPECT_EQ(5u, pass.m_PixelShaders[2].matchValue);
  EXPECT_EQ(EffectVariable::TVDWORD, pass.m_PixelShaders[0].matchVariable->m_Type);
  EXPECT_EQ(3u, pass.m_PixelShaders[0].matchVariable->m_dwValue);
}

// Failure to create the shader object on the device costs the whole technique, while the parse
// goes on with the next one.
TEST_F(EffectShaders, RefusedPixelShaderDropsOnlyItsTechnique) {
  std::string code = "<PixelShader><Code><![CDATA[ps.1.1\ntex t0\nmov r0, t0\n]]></Code></PixelShader>";
  std::string text = "<Effect><Name>E</Name><Technique><Name>A</Name><Pass>" + code +
                     "</Pass></Technique><Technique><Name>B</Name><Pass>" + code + "</Pass></Technique></Effect>";
  // The fault hits one creation call. Both techniques hold the same code, so A is refused and B
  // succeeds, which shows that the code itself is not the cause.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateShader, E_OUTOFMEMORY);
  Read(text);
  // Removes the fault even if no call used it up, so it cannot reach a later test.
  Platform::D3D9Testing::ClearFaults();
  ASSERT_EQ(1u, effect.m_Techniques.size());
  EXPECT_EQ("B", effect.m_Techniques[0].GetName());
  ASSERT_EQ(1u, reader.m_Messages.size());
  EXPECT_EQ(0u, reader.m_Messages[0].find("Effect E: Failed to create pixel shader: "));
}

// Unlike a refusal by the device, an assembly error keeps the technique and its pass; just the
// shader entry is missing. The message quotes the offending source line.
TEST_F(EffectShaders, ShaderThatDoesNotAssembleOnlyAddsAMessage) {
  Read(PassText("<PixelShader><Code><![CDATA[ps.1.1\nbogus r0\n]]></Code></PixelShader>"));
  ASSERT_EQ(1u, effect.m_Techniques.size());
  EXPECT_TRUE(OnlyPass(effect).m_PixelShaders.empty());
  ASSERT_EQ(1u, reader.m_Messages.size());
  EXPECT_EQ(0u, reader.m_Messages[0].find("Error in pixel shader: \n"));
  EXPECT_NE(std::string::npos, reader.m_Messages[0].find("bogus r0\n"));
}

}  // namespace

namespace {

// The Type attribute hlsl sends the code to the compiler, whereas the shaders above without it are
// assembly. The surplus brace is the fifth character of its line, which gives column 5.
TEST_F(EffectShaders, CompilerErrorPointsIntoTheCompiledText) {
  // No samplers or constants: the compiled text is "\n\n" and the code, so
  // code line 10 is line 12.
  std::string code = "float4 main() : COLOR\n{\n return 0;\n}\n\n\n\n\n\n    }\n";
  Read(PassText("<PixelShader><Code Type=\"hlsl\"><![CDATA[" + code + "]]></Code></PixelShader>"));
  ASSERT_EQ(1u, reader.m_Messages.size());
  const std::string& message = reader.m_Messages[0];
  EXPECT_EQ(0u, message.find("Error in pixel shader: \n")) << message;
  EXPECT_NE(std::string::npos, message.find("(12,5): ")) << message;
  EXPECT_NE(std::string::npos, message.find("\n    }\n     ^\n")) << message;
  // The text is kept even though compilation failed, and it includes the generated lines in front,
  // so positions in the message can be looked up in it.
  ASSERT_EQ(1u, reader.m_ShaderTexts.size());
  EXPECT_EQ("\n\n" + code, reader.m_ShaderTexts[0]);
}

}  // namespace
