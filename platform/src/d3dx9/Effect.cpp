// ID3DXEffect: an effect text read into parameters, samplers, techniques and
// passes; each pass's shaders are compiled with the parameters they use at
// registers of the effect's choosing, and BeginPass sets the pass's states,
// shaders, constants, textures and sampler states on the device.
#include <d3dx9effect.h>

#include "EffectText.h"
#include "Shader.h"
#include "d3d9/EffectPass.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

using D3DXEffectText::Token;
using D3DXShader::ErrorLine;

// The length test comes first, so b is not read past its end. The casts to unsigned char are
// needed because std::tolower is undefined for negative char values.
bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// ---- State names and values -------------------------------------------------------

enum class Values { Number, Bool, Blend, Compare, Cull, BlendOp, StencilOp, Fill, Shade, Address, Filter };

// One state that a pass or a sampler_state can assign: its name in the text, the Direct3D constant
// it sets, and the group of kValueNames from which its value may be spelt.
struct StateName {
  const char* name;
  DWORD type;
  Values values;
};

// Assignment looks names up here, and one that is absent is reported as an unknown state. A new
// render state needs a row here and, if its values have names, rows of the same group in
// kValueNames.
const StateName kRenderStates[] = {
    {"ZEnable", D3DRS_ZENABLE, Values::Bool},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, Values::Bool},
    {"ZFunc", D3DRS_ZFUNC, Values::Compare},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, Values::Bool},
    {"AlphaRef", D3DRS_ALPHAREF, Values::Number},
    {"AlphaFunc", D3DRS_ALPHAFUNC, Values::Compare},
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, Values::Bool},
    {"SrcBlend", D3DRS_SRCBLEND, Values::Blend},
    {"DestBlend", D3DRS_DESTBLEND, Values::Blend},
    {"BlendOp", D3DRS_BLENDOP, Values::BlendOp},
    {"SeparateAlphaBlendEnable", D3DRS_SEPARATEALPHABLENDENABLE, Values::Bool},
    {"SrcBlendAlpha", D3DRS_SRCBLENDALPHA, Values::Blend},
    {"DestBlendAlpha", D3DRS_DESTBLENDALPHA, Values::Blend},
    {"CullMode", D3DRS_CULLMODE, Values::Cull},
    {"FillMode", D3DRS_FILLMODE, Values::Fill},
    {"ShadeMode", D3DRS_SHADEMODE, Values::Shade},
    {"FogEnable", D3DRS_FOGENABLE, Values::Bool},
    {"Lighting", D3DRS_LIGHTING, Values::Bool},
    {"SpecularEnable", D3DRS_SPECULARENABLE, Values::Bool},
    {"StencilEnable", D3DRS_STENCILENABLE, Values::Bool},
    {"StencilFunc", D3DRS_STENCILFUNC, Values::Compare},
    {"StencilRef", D3DRS_STENCILREF, Values::Number},
    {"StencilMask", D3DRS_STENCILMASK, Values::Number},
    {"StencilWriteMask", D3DRS_STENCILWRITEMASK, Values::Number},
    {"StencilPass", D3DRS_STENCILPASS, Values::StencilOp},
    {"StencilFail", D3DRS_STENCILFAIL, Values::StencilOp},
    {"StencilZFail", D3DRS_STENCILZFAIL, Values::StencilOp},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, Values::Number},
    {"DepthBias", D3DRS_DEPTHBIAS, Values::Number},
    {"SlopeScaleDepthBias", D3DRS_SLOPESCALEDEPTHBIAS, Values::Number},
    {"ScissorTestEnable", D3DRS_SCISSORTESTENABLE, Values::Bool},
    {"DitherEnable", D3DRS_DITHERENABLE, Values::Bool},
    {"ClipPlaneEnable", D3DRS_CLIPPLANEENABLE, Values::Number},
    {"TextureFactor", D3DRS_TEXTUREFACTOR, Values::Number},
    {"NormalizeNormals", D3DRS_NORMALIZENORMALS, Values::Bool},
    {"MultiSampleAntialias", D3DRS_MULTISAMPLEANTIALIAS, Values::Bool},
};

// Used by SamplerState. Texture is not listed because its value names a parameter, not a number,
// and is handled there.
const StateName kSamplerStates[] = {
    {"AddressU", D3DSAMP_ADDRESSU, Values::Address},
    {"AddressV", D3DSAMP_ADDRESSV, Values::Address},
    {"AddressW", D3DSAMP_ADDRESSW, Values::Address},
    {"BorderColor", D3DSAMP_BORDERCOLOR, Values::Number},
    {"MagFilter", D3DSAMP_MAGFILTER, Values::Filter},
    {"MinFilter", D3DSAMP_MINFILTER, Values::Filter},
    {"MipFilter", D3DSAMP_MIPFILTER, Values::Filter},
    {"MipMapLodBias", D3DSAMP_MIPMAPLODBIAS, Values::Number},
    {"MaxMipLevel", D3DSAMP_MAXMIPLEVEL, Values::Number},
    {"MaxAnisotropy", D3DSAMP_MAXANISOTROPY, Values::Number},
    {"SRGBTexture", D3DSAMP_SRGBTEXTURE, Values::Bool},
};

struct ValueName {
  Values values;
  const char* name;
  DWORD value;
};

// A word can belong to several groups: Zero is both a blend factor and a stencil operation, None
// both a cull mode and a filter. So a row is found by group and name together, not by name alone.
const ValueName kValueNames[] = {
    {Values::Bool, "true", TRUE}, {Values::Bool, "false", FALSE},
    {Values::Blend, "Zero", D3DBLEND_ZERO}, {Values::Blend, "One", D3DBLEND_ONE},
    {Values::Blend, "SrcColor", D3DBLEND_SRCCOLOR}, {Values::Blend, "InvSrcColor", D3DBLEND_INVSRCCOLOR},
    {Values::Blend, "SrcAlpha", D3DBLEND_SRCALPHA}, {Values::Blend, "InvSrcAlpha", D3DBLEND_INVSRCALPHA},
    {Values::Blend, "DestAlpha", D3DBLEND_DESTALPHA}, {Values::Blend, "InvDestAlpha", D3DBLEND_INVDESTALPHA},
    {Values::Blend, "DestColor", D3DBLEND_DESTCOLOR}, {Values::Blend, "InvDestColor", D3DBLEND_INVDESTCOLOR},
    {Values::Blend, "SrcAlphaSat", D3DBLEND_SRCALPHASAT}, {Values::Blend, "BlendFactor", D3DBLEND_BLENDFACTOR},
    {Values::Blend, "InvBlendFactor", D3DBLEND_INVBLENDFACTOR},
    {Values::Compare, "Never", D3DCMP_NEVER}, {Values::Compare, "Less", D3DCMP_LESS},
    {Values::Compare, "Equal", D3DCMP_EQUAL}, {Values::Compare, "LessEqual", D3DCMP_LESSEQUAL},
    {Values::Compare, "Greater", D3DCMP_GREATER}, {Values::Compare, "NotEqual", D3DCMP_NOTEQUAL},
    {Values::Compare, "GreaterEqual", D3DCMP_GREATEREQUAL}, {Values::Compare, "Always", D3DCMP_ALWAYS},
    {Values::Cull, "None", D3DCULL_NONE}, {Values::Cull, "CW", D3DCULL_CW}, {Values::Cull, "CCW", D3DCULL_CCW},
    {Values::BlendOp, "Add", D3DBLENDOP_ADD}, {Values::BlendOp, "Subtract", D3DBLENDOP_SUBTRACT},
    {Values::BlendOp, "RevSubtract", D3DBLENDOP_REVSUBTRACT}, {Values::BlendOp, "Min", D3DBLENDOP_MIN},
    {Values::BlendOp, "Max", D3DBLENDOP_MAX},
    {Values::StencilOp, "Keep", D3DSTENCILOP_KEEP}, {Values::StencilOp, "Zero", D3DSTENCILOP_ZERO},
    {Values::StencilOp, "Replace", D3DSTENCILOP_REPLACE}, {Values::StencilOp, "IncrSat", D3DSTENCILOP_INCRSAT},
    {Values::StencilOp, "DecrSat", D3DSTENCILOP_DECRSAT}, {Values::StencilOp, "Invert", D3DSTENCILOP_INVERT},
    {Values::StencilOp, "Incr", D3DSTENCILOP_INCR}, {Values::StencilOp, "Decr", D3DSTENCILOP_DECR},
    {Values::Fill, "Point", D3DFILL_POINT}, {Values::Fill, "Wireframe", D3DFILL_WIREFRAME},
    {Values::Fill, "Solid", D3DFILL_SOLID},
    {Values::Shade, "Flat", D3DSHADE_FLAT}, {Values::Shade, "Gouraud", D3DSHADE_GOURAUD},
    {Values::Address, "Wrap", D3DTADDRESS_WRAP}, {Values::Address, "Mirror", D3DTADDRESS_MIRROR},
    {Values::Address, "Clamp", D3DTADDRESS_CLAMP}, {Values::Address, "Border", D3DTADDRESS_BORDER},
    {Values::Address, "MirrorOnce", D3DTADDRESS_MIRRORONCE},
    {Values::Filter, "None", D3DTEXF_NONE}, {Values::Filter, "Point", D3DTEXF_POINT},
    {Values::Filter, "Linear", D3DTEXF_LINEAR}, {Values::Filter, "Anisotropic", D3DTEXF_ANISOTROPIC},
};

// Returns an entry of the static table, or null if the name is unknown. Both callers turn null
// into an error at the state's token.
const StateName* FindState(const StateName* begin, const StateName* end, const std::string& name) {
  for (const StateName* s = begin; s != end; ++s)
    if (SameName(name, s->name)) return s;
  return nullptr;
}

// A state value: a number, true/false, or a name of the state's kind.
bool StateValue(Values values, const std::string& text, DWORD& value) {
  // The first character decides whether the text is a number or a name. A number with a dot is a
  // float, anything else an integer.
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '.')) {
    if (text.find('.') != std::string::npos && text.compare(0, 2, "0x") != 0) {
      float f = std::strtof(text.c_str(), nullptr);
      // Direct3D takes float states as the bits of the float in a DWORD, so the bits are copied:
      // 0.5 becomes 0x3F000000. A cast would give 0.
      std::memcpy(&value, &f, sizeof(value));
    } else {
      // Base 0 makes 0xFF and 255 the same value. Parsing in 64 bits lets 0xFFFFFFFF through whole
      // before it is cut to a DWORD.
      value = static_cast<DWORD>(std::strtoll(text.c_str(), nullptr, 0));
    }
    return true;
  }
  // true and false are accepted for a state of any group; the other names only for their own. The
  // value is left alone when nothing matches.
  for (const ValueName& v : kValueNames)
    if ((v.values == values || v.values == Values::Bool) && SameName(text, v.name)) {
      value = v.value;
      return true;
    }
  return false;
}

// ---- The effect's contents ----------------------------------------------------------

struct Parameter {
  // The kind decides which fields count: rows, columns, elements and value for Numeric, texture
  // for Texture, samplerTexture and samplerStates for Sampler.
  enum Kind { Numeric, Texture, Sampler } kind = Numeric;
  // The address of the name's characters is given out as the parameter's handle, so the name must
  // not change while the effect lives.
  std::string name, semantic, type;
  // One row marks a scalar or vector and more a matrix. float3 is 1 x 3 and float4x3 is 4 x 3; a
  // parameter that is no array has one element.
  UINT rows = 1, columns = 1, elements = 1;
  std::vector<float> value;  // rows x columns per element, row after row
  // A reference held by the effect: SetTexture exchanges it and the destructor releases it. Null
  // until a texture is set.
  IDirect3DBaseTexture9* texture = nullptr;
  std::string samplerTexture;  // the texture parameter a sampler_state names
  std::vector<std::pair<DWORD, DWORD>> samplerStates;
  // A half-open range of byte offsets, from the first modifier to just past the semicolon.
  // CompileShader replaces exactly this part of the text.
  size_t begin = 0, end = 0;  // the declaration's place in the text
  // A float4x3 takes 3 registers, and an array of two float4x4 takes 4 * 2 = 8.
  UINT Registers() const { return columns * elements; }  // column-major packing
};

// CompileShader fills this and Begin and Upload read it. Parameters are kept as indices into the
// effect's parameters_, so that vector must not be reordered once shaders are compiled.
struct ShaderBinding {
  std::vector<std::pair<size_t, UINT>> constants;  // parameter, first register
  std::vector<std::pair<size_t, UINT>> samplers;   // sampler parameter, sampler index
};

struct Pass {
  std::string name;
  std::vector<std::pair<DWORD, DWORD>> renderStates;
  // These tell "VertexShader = NULL", which clears the device's shader, from a pass that does not
  // mention the shader and leaves the device's as it is.
  bool setsVertexShader = false, setsPixelShader = false;
  // References that CompileShader obtains from the device and the effect's destructor releases.
  // Copying a Pass does not add a reference, so a copy is only sound while these are null, as in
  // ReadTechnique.
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  ShaderBinding vertexBinding, pixelBinding;
};

struct Technique {
  std::string name;
  std::vector<Pass> passes;
};

// A function with a body. Reachable follows the identifiers to learn which parameters an entry
// function can touch.
struct Function {
  std::string name;
  std::set<std::string> identifiers;  // names used in the body
};

// Reads the preprocessed text. Errors are collected as positioned lines.
class EffectReader {
 public:
  // The tokens are made once and not changed later, so the references returned by Peek and Next
  // stay valid. The reader counts on the list ending with a Token::End.
  explicit EffectReader(const std::string& text) : tokens_(D3DXEffectText::Tokenize(text)) {}

  std::vector<std::unique_ptr<Parameter>> parameters;
  std::vector<Technique> techniques;
  std::vector<Function> functions;
  // Byte ranges of whole technique blocks, which CompileShader cuts out of the shader source.
  std::vector<std::pair<size_t, size_t>> removed;  // technique blocks
  // Shader assignments: pass, vertex or pixel, profile token, entry token.
  struct ShaderRequest {
    // Indices into techniques and its passes. Compiling waits until the whole text is read, so a
    // technique may stand before the functions it names.
    size_t technique, pass;
    bool pixel;
    Token profile, entry;
  };
  std::vector<ShaderRequest> shaders;
  std::string errors;

  // Stops at the first error. Each path that gives up must therefore set errors, or this loop
  // would go on from the middle of a construct.
  bool Read() {
    while (Peek().kind != Token::End && errors.empty()) TopLevel();
    return errors.empty();
  }

 private:
  // Clamped to the last token, so looking beyond the end gives that token instead of reading out
  // of range.
  const Token& Peek(size_t ahead = 0) const { return tokens_[std::min(at_ + ahead, tokens_.size() - 1)]; }
  // Does not move past the last token. At the end it returns the same token again and again, so
  // loops that call it have to test for Token::End themselves.
  const Token& Next() {
    const Token& t = Peek();
    if (at_ < tokens_.size() - 1) ++at_;
    return t;
  }
  bool Is(const char* text, size_t ahead = 0) const { return Peek(ahead).text == text; }
  void Error(const Token& at, const std::string& message) {
    // Keeps the first error only; later ones tend to follow from it.
    if (errors.empty()) errors = ErrorLine(at.line, at.column, "X3000: " + message);
  }
  // Consumes the token if it matches. Otherwise it records an error at that token and leaves it in
  // place.
  bool Expect(const char* text) {
    if (Is(text)) {
      Next();
      return true;
    }
    Error(Peek(), Peek().kind == Token::End ? std::string("unexpected end of file, expected '") + text + "'"
                                            : "syntax error: unexpected token '" + Peek().text + "'");
    return false;
  }
  // Skips a balanced block starting at an opening bracket; false when it
  // never closes.
  bool SkipBlock(const char* open, const char* close, std::set<std::string>* names = nullptr) {
    // Copied so that an unclosed block is reported where it opened, not at the end of the text.
    const Token start = Peek();
    int depth = 0;
    // The opening bracket has to be consumed before depth is tested, hence do-while. For "{ a { b
    // } }" depth goes 1, 2, 1, 0. Only the given pair is counted, and names collects the
    // identifiers in between.
    do {
      const Token& t = Next();
      if (t.kind == Token::End) {
        Error(start, std::string("unexpected end of file: '") + open + "' is not closed");
        return false;
      }
      if (t.text == open) ++depth;
      else if (t.text == close) --depth;
      else if (names && t.kind == Token::Identifier) names->insert(t.text);
    } while (depth > 0);
    return true;
  }

  // Structs and typedefs are passed over without being recorded. They remain in the text that
  // CompileShader hands to the shader compiler, as do functions and static constants.
  void TopLevel() {
    if (Is(";")) {
      Next();
    } else if (Is("technique")) {
      ReadTechnique();
    } else if (Is("struct")) {
      Next();
      // The first Next passes the keyword and this one the struct's name.
      Next();
      if (Is("{") && !SkipBlock("{", "}")) return;
      Expect(";");
    } else if (Is("typedef")) {
      while (!Is(";") && Peek().kind != Token::End) Next();
      Expect(";");
    } else {
      Declaration();
    }
  }

  // Reads a function or a parameter, which look alike until the token after the name: "(" means a
  // function. A parameter then goes through type, array size, semantics, annotations and
  // initialiser in that order, and is stored only when its semicolon has been found.
  void Declaration() {
    const Token first = Peek();
    bool isStatic = false;
    static const char* kModifiers[] = {"uniform", "static", "const", "shared", "extern", "volatile",
                                       "row_major", "column_major", "inline"};
    for (;;) {
      bool modifier = false;
      for (const char* m : kModifiers)
        if (Is(m)) {
          // static is the one modifier remembered, as it decides at the end whether the effect
          // exposes the variable.
          isStatic = isStatic || Peek().text == "static";
          modifier = true;
        }
      if (!modifier) break;
      Next();
    }
    const Token type = Next();
    const Token name = Next();
    if (type.kind != Token::Identifier || name.kind != Token::Identifier) {
      Error(type.kind == Token::Identifier ? name : type, "syntax error: unexpected token '" +
                                                               (type.kind == Token::Identifier ? name : type).text +
                                                               "'");
      return;
    }
    if (Is("(")) {
      Function function;
      function.name = name.text;
      if (!SkipBlock("(", ")")) return;
      // Passes over the semantic of the return value, such as ": COLOR0", as a colon and one
      // token.
      while (Is(":")) {
        Next();
        Next();
      }
      // A prototype has no body to search, so it is not recorded; a function that has only a
      // prototype is not found as an entry point.
      if (Is(";")) {
        Next();
        return;
      }
      if (!Is("{")) {
        Expect("{");
        return;
      }
      if (!SkipBlock("{", "}", &function.identifiers)) return;
      functions.push_back(std::move(function));
      return;
    }
    auto parameter = std::make_unique<Parameter>();
    parameter->name = name.text;
    parameter->type = type.text;
    parameter->begin = first.offset;
    if (!Classify(*parameter, type)) return;
    if (Is("[")) {
      Next();
      const Token count = Next();
      parameter->elements = static_cast<UINT>(std::strtoul(count.text.c_str(), nullptr, 0));
      // No shader has more than 256 constant registers.
      if (count.kind != Token::Number || parameter->elements == 0 || parameter->elements > 256) {
        Error(count, "array size must be a literal from 1 to 256");
        return;
      }
      if (!Expect("]")) return;
    }
    while (Is(":")) {
      Next();
      const Token semantic = Next();
      // Registers written in the text are ignored, because CompileShader assigns its own for each
      // shader and writes new declarations. Any other word here is the semantic.
      if (semantic.text == "register" || semantic.text == "packoffset") {
        if (!SkipBlock("(", ")")) return;
      } else {
        parameter->semantic = semantic.text;
      }
    }
    if (Is("<") && !SkipBlock("<", ">")) return;
    // Sized once the array length is known. Numbers that the initialiser leaves out stay 0.
    parameter->value.assign(parameter->rows * parameter->columns * parameter->elements, 0.0f);
    if (Is("=")) {
      Next();
      if (Is("sampler_state")) {
        Next();
        if (!SamplerState(*parameter)) return;
      } else if (!Initializer(*parameter)) {
        return;
      }
    }
    if (!Expect(";")) return;
    // The token just consumed is the semicolon, so the range ends one byte after it.
    parameter->end = tokens_[at_ - 1].offset + 1;
    // Left out of parameters, so its declaration is not rewritten and its initialiser stays in the
    // shader source.
    if (isStatic) return;  // a constant of the shader code
    parameters.push_back(std::move(parameter));
  }

  // Sets the kind and shape from the type's name. Prefixes are matched, so sampler2D counts as a
  // sampler and texture2D as a texture. For numbers the rest after the scalar name gives the
  // shape: "float" is 1 x 1, "float3" 1 x 3, and "float4x3" has the rest "4x3", so 4 rows and 3
  // columns. Sizes outside 1 to 4 are refused.
  bool Classify(Parameter& p, const Token& type) {
    const std::string& t = type.text;
    if (t.compare(0, 7, "texture") == 0) {
      p.kind = Parameter::Texture;
      return true;
    }
    if (t.compare(0, 7, "sampler") == 0) {
      p.kind = Parameter::Sampler;
      return true;
    }
    if (t == "vector") {
      p.columns = 4;
      return true;
    }
    if (t == "matrix") {
      p.rows = p.columns = 4;
      return true;
    }
    static const char* kScalars[] = {"float", "half", "double", "int", "uint", "bool", "dword"};
    for (const char* scalar : kScalars) {
      size_t n = std::strlen(scalar);
      if (t.compare(0, n, scalar) != 0) continue;
      std::string dims = t.substr(n);
      if (dims.empty()) return true;
      if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
        p.columns = dims[0] - '0';
        return true;
      }
      if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' &&
          dims[2] <= '4') {
        p.rows = dims[0] - '0';
        p.columns = dims[2] - '0';
        return true;
      }
    }
    Error(type, "unsupported parameter type '" + t + "'");
    return false;
  }

  // The numbers of an initialiser, in order: "0.5", "{1, 2, 3}",
  // "float4(1, 2, 3, 4)", "true".
  bool Initializer(Parameter& p) {
    // Brackets are tracked only for their depth, so that a comma inside them does not end the
    // initialiser. Numbers fill value from the front whatever their grouping; identifiers such as
    // float4 are passed over.
    size_t index = 0;
    int depth = 0;
    while (!(depth == 0 && (Is(";") || Is(",")))) {
      const Token& t = Peek();
      if (t.kind == Token::End) {
        Expect(";");
        return false;
      }
      if (t.text == "(" || t.text == "{") ++depth;
      if (t.text == ")" || t.text == "}") --depth;
      bool negative = false;
      // A minus counts only directly before a number. "-2" arrives as two tokens here and is
      // stored as -2.
      if (t.text == "-" && Peek(1).kind == Token::Number) {
        negative = true;
        Next();
      }
      const Token& v = Peek();
      if (v.kind == Token::Number || v.text == "true" || v.text == "false") {
        float f = v.text == "true" ? 1.0f : v.text == "false" ? 0.0f : std::strtof(v.text.c_str(), nullptr);
        // Numbers beyond the parameter's size are read but dropped.
        if (index < p.value.size()) p.value[index++] = negative ? -f : f;
      }
      Next();
    }
    return true;
  }

  // Reads "{ name = value; ... }". Texture is kept by name and the other states as pairs of type
  // and value, which Upload sets on the device in the order written.
  bool SamplerState(Parameter& p) {
    if (p.kind != Parameter::Sampler) {
      Error(Peek(), "sampler_state for a parameter that is no sampler");
      return false;
    }
    if (!Expect("{")) return false;
    while (!Is("}")) {
      const Token state = Next();
      if (state.kind != Token::Identifier) {
        Error(state, state.kind == Token::End ? "unexpected end of file in sampler_state"
                                              : "syntax error: unexpected token '" + state.text + "'");
        return false;
      }
      if (!Expect("=")) return false;
      if (SameName(state.text, "Texture")) {
        // The texture's name may stand bare, as <name> or as (name).
        bool angle = Is("<") || Is("(");
        if (angle) Next();
        const Token texture = Next();
        if (angle) Next();
        // Find sees only the parameters read so far, so a texture has to be declared before the
        // sampler that uses it.
        const Parameter* target = Find(texture.text);
        if (!target || target->kind != Parameter::Texture) {
          Error(texture, "'" + texture.text + "' is no texture parameter");
          return false;
        }
        p.samplerTexture = texture.text;
      } else {
        const StateName* s = FindState(std::begin(kSamplerStates), std::end(kSamplerStates), state.text);
        const Token value = Next();
        DWORD v = 0;
        if (!s || !StateValue(s->values, value.text, v)) {
          Error(s ? value : state, s ? "invalid value '" + value.text + "' for " + state.text
                                     : "unknown sampler state '" + state.text + "'");
          return false;
        }
        p.samplerStates.push_back({s->type, v});
      }
      if (!Expect(";")) return false;
    }
    Next();
    return true;
  }

  const Parameter* Find(const std::string& name) const {
    for (const auto& p : parameters)
      if (p->name == name) return p.get();
    return nullptr;
  }

  // Reads the passes of one technique. Nothing is added to techniques or removed until the closing
  // brace is reached, so a failed read leaves no half-filled entry there.
  void ReadTechnique() {
    const size_t begin = Next().offset;
    Technique technique;
    if (Peek().kind == Token::Identifier) technique.name = Next().text;
    if (Is("<") && !SkipBlock("<", ">")) return;
    if (!Expect("{")) return;
    while (!Is("}")) {
      if (Peek().kind == Token::End || !Is("pass")) {
        Expect(Peek().kind == Token::End ? "}" : "pass");
        return;
      }
      Next();
      Pass pass;
      if (Peek().kind == Token::Identifier) pass.name = Next().text;
      if (Is("<") && !SkipBlock("<", ">")) return;
      if (!Expect("{")) return;
      // Stored before its contents are read, because Assignment fills the stored pass and notes
      // passIndex_ in the shader requests it makes.
      technique.passes.push_back(pass);
      passIndex_ = technique.passes.size() - 1;
      while (!Is("}")) {
        if (!Assignment(technique.passes.back())) return;
      }
      Next();
    }
    // From the first character of the keyword to just past the closing brace.
    removed.push_back({begin, Next().offset + 1});
    techniques.push_back(std::move(technique));
  }

  // Reads one "name = value;" of a pass. Shaders become requests that are compiled later; other
  // names must be in kRenderStates.
  bool Assignment(Pass& pass) {
    const Token state = Next();
    if (state.kind != Token::Identifier) {
      Error(state, state.kind == Token::End ? "unexpected end of file in pass"
                                            : "syntax error: unexpected token '" + state.text + "'");
      return false;
    }
    if (!Expect("=")) return false;
    const bool vertex = SameName(state.text, "VertexShader");
    if (vertex || SameName(state.text, "PixelShader")) {
      (vertex ? pass.setsVertexShader : pass.setsPixelShader) = true;
      if (Is("NULL") || Is("null")) {
        Next();
      } else {
        if (!Expect("compile")) return false;
        const Token profile = Next();
        const Token entry = Next();
        if (!Expect("(")) return false;
        // The parentheses after the entry function have to be empty.
        if (!Is(")")) {
          Error(Peek(), "uniform arguments of the entry function are not supported");
          return false;
        }
        Next();
        // The technique is not in the list yet, so the list's present size is the index it will
        // get.
        shaders.push_back({techniques.size(), passIndex_, !vertex, profile, entry});
      }
      return Expect(";");
    }
    const StateName* s = FindState(std::begin(kRenderStates), std::end(kRenderStates), state.text);
    const Token value = Next();
    DWORD v = 0;
    if (!s || !StateValue(s->values, value.text, v)) {
      Error(s ? value : state,
            s ? "invalid value '" + value.text + "' for " + state.text : "unknown state '" + state.text + "'");
      return false;
    }
    pass.renderStates.push_back({s->type, v});
    return Expect(";");
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
  size_t passIndex_ = 0;  // of the pass being read in its technique
};

// ---- The effect object ----------------------------------------------------------

class Effect final : public ID3DXEffect {
 public:
  // Holds the device for the effect's whole life; the destructor gives the reference back.
  explicit Effect(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }

  // Reads and compiles; false with `errors` set on failure.
  bool Create(const std::string& text, std::string& errors);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXEffect) {
      AddRef();
      *ppvObject = this;
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Reaching 0 runs the destructor, which also closes an open pass and restores what Begin saved.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = "";
    desc->Parameters = static_cast<UINT>(parameters_.size());
    desc->Techniques = static_cast<UINT>(techniques_.size());
    desc->Functions = functions_;
    return D3D_OK;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    // Parameters have no members or parents here, so a lookup below a parent finds nothing.
    if (parent || !name) return nullptr;
    for (auto& p : parameters_)
      if (p->name == name) return p->name.c_str();
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    // Semantics compare without regard to case, whereas names have to match exactly.
    for (auto& p : parameters_)
      if (SameName(p->semantic, semantic)) return p->name.c_str();
    return nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetTechnique(UINT index) override {
    // The handle is the address of the name's characters. Techniques are held by unique_ptr, so it
    // stays the same while the effect lives, and TechniqueOf can recognise it by address.
    return index < techniques_.size() ? techniques_[index]->name.c_str() : nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (auto& t : techniques_)
      if (t->name == name) return t->name.c_str();
    return nullptr;
  }
  // An unknown handle leaves the current technique as it was.
  HRESULT STDMETHODCALLTYPE SetTechnique(D3DXHANDLE handle) override {
    Technique* t = TechniqueOf(handle);
    if (!t) return D3DERR_INVALIDCALL;
    current_ = t;
    return D3D_OK;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetCurrentTechnique() override { return current_ ? current_->name.c_str() : nullptr; }

  HRESULT STDMETHODCALLTYPE SetTexture(D3DXHANDLE handle, LPDIRECT3DBASETEXTURE9 texture) override {
    Parameter* p = ParameterOf(handle);
    if (!p || p->kind != Parameter::Texture) return D3DERR_INVALIDCALL;
    // The new texture is referenced before the old one is released, so setting the same texture
    // again cannot destroy it in between.
    if (texture) texture->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = texture;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFloat(D3DXHANDLE handle, FLOAT f) override { return SetFloats(handle, &f, 1); }
  HRESULT STDMETHODCALLTYPE SetVector(D3DXHANDLE handle, const D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    return SetFloats(handle, &v->x, 4);
  }
  HRESULT STDMETHODCALLTYPE SetMatrix(D3DXHANDLE handle, const D3DXMATRIX* m) override {
    Parameter* p = ParameterOf(handle);
    // Accepts matrices only, since one row means a scalar or vector. A float4x3 takes the first
    // three columns of each row, and for an array only the first element is written.
    if (!m || !p || p->kind != Parameter::Numeric || p->rows == 1) return D3DERR_INVALIDCALL;
    for (UINT r = 0; r < p->rows; ++r)
      for (UINT c = 0; c < p->columns; ++c) p->value[r * p->columns + c] = m->m[r][c];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTexture(D3DXHANDLE handle, LPDIRECT3DBASETEXTURE9* texture) override {
    Parameter* p = ParameterOf(handle);
    if (!texture || !p || p->kind != Parameter::Texture) return D3DERR_INVALIDCALL;
    *texture = p->texture;
    // The caller receives a reference of its own and has to release it.
    if (p->texture) p->texture->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFloat(D3DXHANDLE handle, FLOAT* f) override {
    Parameter* p = ParameterOf(handle);
    if (!f || !p || p->kind != Parameter::Numeric) return D3DERR_INVALIDCALL;
    *f = p->value[0];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVector(D3DXHANDLE handle, D3DXVECTOR4* v) override {
    Parameter* p = ParameterOf(handle);
    if (!v || !p || p->kind != Parameter::Numeric || p->rows != 1) return D3DERR_INVALIDCALL;
    // Missing components come back as 0, so a float2 gives (x, y, 0, 0).
    float out[4] = {0, 0, 0, 0};
    for (UINT i = 0; i < std::min<size_t>(4, p->value.size()); ++i) out[i] = p->value[i];
    *v = D3DXVECTOR4(out[0], out[1], out[2], out[3]);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMatrix(D3DXHANDLE handle, D3DXMATRIX* m) override {
    Parameter* p = ParameterOf(handle);
    if (!m || !p || p->kind != Parameter::Numeric || p->rows == 1) return D3DERR_INVALIDCALL;
    // Cleared first, so that cells outside a matrix smaller than 4 x 4 read as 0.
    std::memset(m, 0, sizeof(*m));
    for (UINT r = 0; r < p->rows; ++r)
      for (UINT c = 0; c < p->columns; ++c) m->m[r][c] = p->value[r * p->columns + c];
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE Begin(UINT* passes, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE BeginPass(UINT pass) override;
  HRESULT STDMETHODCALLTYPE CommitChanges() override;
  HRESULT STDMETHODCALLTYPE EndPass() override;
  HRESULT STDMETHODCALLTYPE End() override;
  HRESULT STDMETHODCALLTYPE OnLostDevice() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override { return D3D_OK; }

 private:
  virtual ~Effect() {
    // The order matters: End still uses the device and releases the saved textures and shaders, so
    // it has to run before the device reference is dropped below.
    if (inPass_) EndPass();
    if (begun_) End();
    for (auto& p : parameters_)
      if (p->texture) p->texture->Release();
    for (auto& t : techniques_)
      for (Pass& pass : t->passes) {
        if (pass.vertexShader) pass.vertexShader->Release();
        if (pass.pixelShader) pass.pixelShader->Release();
      }
    device_->Release();
  }

  // A handle is one this effect gave out, or a name.
  Parameter* ParameterOf(D3DXHANDLE handle) {
    // Addresses are compared first, over the whole list, so a handle given out earlier finds
    // exactly its own parameter. Only then is the handle read as a name. TechniqueOf works the
    // same way.
    if (!handle) return nullptr;
    for (auto& p : parameters_)
      if (handle == p->name.c_str()) return p.get();
    for (auto& p : parameters_)
      if (p->name == handle) return p.get();
    return nullptr;
  }
  Technique* TechniqueOf(D3DXHANDLE handle) {
    if (!handle) return nullptr;
    for (auto& t : techniques_)
      if (handle == t->name.c_str()) return t.get();
    for (auto& t : techniques_)
      if (t->name == handle) return t.get();
    return nullptr;
  }
  HRESULT SetFloats(D3DXHANDLE handle, const float* values, size_t count) {
    Parameter* p = ParameterOf(handle);
    if (!p || p->kind != Parameter::Numeric) return D3DERR_INVALIDCALL;
    // Copies no more than the parameter holds. A single float set on a float4 changes the first
    // component and leaves the other three.
    std::copy(values, values + std::min(count, p->value.size()), p->value.begin());
    return D3D_OK;
  }

  bool CompileShader(const EffectReader& reader, const std::string& text, const EffectReader::ShaderRequest& request,
                     Pass& pass, std::string& errors);
  void Upload(const Pass& pass);
  void Snapshot(const Pass& pass);

  std::atomic<ULONG> references_{1};
  IDirect3DDevice9* device_;
  std::vector<std::unique_ptr<Parameter>> parameters_;
  std::vector<std::unique_ptr<Technique>> techniques_;
  UINT functions_ = 0;
  // Points into techniques_. Create makes the first technique current, and SetTechnique changes
  // it.
  Technique* current_ = nullptr;
  // begun_ is true between Begin and End, inPass_ between BeginPass and EndPass, and pass_ has
  // meaning only while inPass_ is true.
  bool begun_ = false;
  bool inPass_ = false;
  UINT pass_ = 0;
  // What Begin saved for End.
  std::vector<std::pair<DWORD, DWORD>> savedRenderStates_;
  // The texture and sampler states of one device sampler before the effect changed them. The
  // texture carries a reference from GetTexture, which End releases.
  struct SavedSampler {
    DWORD sampler;
    IDirect3DBaseTexture9* texture;
    std::vector<std::pair<DWORD, DWORD>> states;
  };
  std::vector<SavedSampler> savedSamplers_;
  // Says whether End must restore the shaders. The pointers alone cannot tell, since null is also
  // a state to restore.
  bool savedShaders_ = false;
  IDirect3DVertexShader9* savedVertexShader_ = nullptr;
  IDirect3DPixelShader9* savedPixelShader_ = nullptr;
};

// The names a function uses, with those of the functions it calls.
void Reachable(const std::vector<Function>& functions, const std::string& name, std::set<std::string>& names) {
  // The names set also marks what was visited: a name is followed only when newly inserted, so
  // functions that call each other do not recurse for ever. The loop does not stop at the first
  // match, so overloads of one name all count.
  for (const Function& f : functions) {
    if (f.name != name) continue;
    for (const std::string& id : f.identifiers)
      if (names.insert(id).second) Reachable(functions, id, names);
  }
}

bool Effect::CompileShader(const EffectReader& reader, const std::string& text,
                           const EffectReader::ShaderRequest& request, Pass& pass, std::string& errors) {
  D3DXShader::Version version;
  // The profile must parse, fit the kind of shader assigned, contain no dot and not be version
  // 1.0.
  if (!D3DXShader::ParseVersion(request.profile.text, version) || version.pixel != request.pixel ||
      request.profile.text.find('.') != std::string::npos || (version.major == 1 && version.minor == 0)) {
    errors += ErrorLine(request.profile.line, request.profile.column,
                        "X3505: '" + request.profile.text + "' is not a valid " +
                            (request.pixel ? "pixel" : "vertex") + " shader profile");
    return false;
  }
  bool defined = false;
  for (const Function& f : reader.functions) defined = defined || f.name == request.entry.text;
  if (!defined) {
    errors += ErrorLine(request.entry.line, request.entry.column,
                        "X3501: '" + request.entry.text + "': entrypoint not found");
    return false;
  }
  // May contain local variables and intrinsics too. Only names that match a parameter matter
  // below.
  std::set<std::string> used;
  used.insert(request.entry.text);
  Reachable(reader.functions, request.entry.text, used);
  // The shader's text: techniques blanked and every parameter declared at a
  // register, those the shader uses first; line numbers kept.
  std::vector<std::pair<size_t, std::pair<size_t, std::string>>> edits;
  // An edit is a start, an end and the text to put between them; for a technique that text is
  // empty.
  for (const auto& r : reader.removed) edits.push_back({r.first, {r.second, ""}});
  ShaderBinding& binding = request.pixel ? pass.pixelBinding : pass.vertexBinding;
  UINT nextRegister = 0, nextSampler = 0;
  // Two rounds over the parameters give the used ones the lowest registers, and the unused follow.
  // With float4x4 World and float Alpha used and float4 Tint unused, World starts at c0, Alpha at
  // c4 and Tint at c5, wherever Tint stands in the text.
  for (bool usedPass : {true, false}) {
    for (size_t i = 0; i < parameters_.size(); ++i) {
      const Parameter& p = *parameters_[i];
      if (usedPass != (used.count(p.name) != 0)) continue;
      std::string declaration;
      std::string array = p.elements > 1 ? "[" + std::to_string(p.elements) + "]" : "";
      if (p.kind == Parameter::Sampler) {
        declaration = p.type + " " + p.name + array + " : register(s" + std::to_string(nextSampler) + ");";
        // Only used parameters are bound, so Upload spends no device calls on the rest.
        if (usedPass) binding.samplers.push_back({i, nextSampler});
        ++nextSampler;
      } else if (p.kind == Parameter::Numeric) {
        declaration = p.type + " " + p.name + array + " : register(c" + std::to_string(nextRegister) + ");";
        if (usedPass) binding.constants.push_back({i, nextRegister});
        nextRegister += p.Registers();
      }
      // Textures get no declaration of their own, so their range is just blanked. Initialisers go
      // as well: their numbers are already in value and reach the shader as constants.
      edits.push_back({p.begin, {p.end, declaration}});
    }
  }
  // The copy below moves forward through the text, so the edits have to be in order of their
  // start.
  std::sort(edits.begin(), edits.end());
  std::string source;
  size_t at = 0;
  for (const auto& e : edits) {
    source += text.substr(at, e.first - at);
    source += e.second.second;
    // Puts back as many line breaks as the replaced range had, so that the compiler's messages
    // name the lines of the preprocessed effect text.
    source += std::string(std::count(text.begin() + e.first, text.begin() + e.second.first, '\n'), '\n');
    at = e.second.first;
  }
  source += text.substr(at);

  LPD3DXBUFFER code = nullptr, messages = nullptr;
  HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr,
                                 request.entry.text.c_str(), request.profile.text.c_str(), 0, &code, &messages,
                                 nullptr);
  // Taken before hr is tested, because the messages explain a failure. They are added to errors,
  // and the trailing zero bytes are then cut off so that more text can follow.
  if (messages) {
    errors.append(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
    while (!errors.empty() && errors.back() == '\0') errors.pop_back();
    messages->Release();
  }
  if (FAILED(hr)) return false;
  const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
  if (request.pixel) hr = device_->CreatePixelShader(tokens, &pass.pixelShader);
  else hr = device_->CreateVertexShader(tokens, &pass.vertexShader);
  // The bytecode is released here for both outcomes, before the device's result is looked at.
  code->Release();
  if (FAILED(hr)) {
    errors += ErrorLine(request.entry.line, request.entry.column, "X3000: the device refused the shader");
    return false;
  }
  return true;
}

bool Effect::Create(const std::string& text, std::string& errors) {
  // The offsets the reader stores refer to this text, so CompileShader has to be given the same
  // string.
  EffectReader reader(text);
  if (!reader.Read()) {
    errors = reader.errors;
    return false;
  }
  // Moved before compiling, as CompileShader takes the parameters from the effect. The reader
  // keeps the functions and removed ranges, which are still needed.
  parameters_ = std::move(reader.parameters);
  functions_ = static_cast<UINT>(reader.functions.size());
  // Each technique gets its own allocation and its final address here, before current_ or a handle
  // points to it.
  for (Technique& t : reader.techniques) techniques_.push_back(std::make_unique<Technique>(std::move(t)));
  for (const auto& request : reader.shaders)
    if (!CompileShader(reader, text, request, techniques_[request.technique]->passes[request.pass], errors))
      return false;
  if (techniques_.empty()) {
    errors = ErrorLine(1, 1, "X3000: the effect has no technique");
    return false;
  }
  current_ = techniques_.front().get();
  return true;
}

// Saves what the current technique's passes can change, for End to restore. Shader constants are
// not among it and keep the values Upload gave them. A second Begin without End fails.
HRESULT Effect::Begin(UINT* passes, DWORD flags) {
  if (!current_ || begun_) return D3DERR_INVALIDCALL;
  begun_ = true;
  if (passes) *passes = static_cast<UINT>(current_->passes.size());
  // Cleared before the flags are tested, so that with D3DXFX_DONOTSAVESTATE End finds nothing to
  // restore.
  savedRenderStates_.clear();
  savedSamplers_.clear();
  savedShaders_ = false;
  if (flags & D3DXFX_DONOTSAVESTATE) return D3D_OK;
  // Sets gather the states of all passes, because the caller may run any of them. Each state is
  // thus read once, before a pass has changed it.
  std::set<DWORD> renderStates;
  std::map<DWORD, std::set<DWORD>> samplers;
  for (const Pass& pass : current_->passes) {
    for (const auto& s : pass.renderStates) renderStates.insert(s.first);
    for (const ShaderBinding* b : {&pass.vertexBinding, &pass.pixelBinding})
      for (const auto& s : b->samplers) {
        // Direct3D numbers vertex texture samplers from D3DVERTEXTEXTURESAMPLER0, apart from the
        // pixel samplers. Upload makes the same conversion, so both have to agree.
        DWORD sampler = b == &pass.vertexBinding ? D3DVERTEXTEXTURESAMPLER0 + s.second : s.second;
        auto& types = samplers[sampler];
        for (const auto& state : parameters_[s.first]->samplerStates) types.insert(state.first);
      }
  }
  for (DWORD type : renderStates) {
    DWORD value = 0;
    device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(type), &value);
    savedRenderStates_.push_back({type, value});
  }
  for (const auto& s : samplers) {
    SavedSampler saved{s.first, nullptr, {}};
    // The texture is saved even with D3DXFX_DONOTSAVESAMPLERSTATE; that flag leaves out only the
    // sampler states.
    device_->GetTexture(s.first, &saved.texture);
    if (!(flags & D3DXFX_DONOTSAVESAMPLERSTATE))
      for (DWORD type : s.second) {
        DWORD value = 0;
        device_->GetSamplerState(s.first, static_cast<D3DSAMPLERSTATETYPE>(type), &value);
        saved.states.push_back({type, value});
      }
    savedSamplers_.push_back(std::move(saved));
  }
  if (!(flags & D3DXFX_DONOTSAVESHADERSTATE)) {
    savedShaders_ = true;
    // Both calls hand over references, which End releases after setting the shaders back.
    device_->GetVertexShader(&savedVertexShader_);
    device_->GetPixelShader(&savedPixelShader_);
  }
  return D3D_OK;
}

// Sends the used constants, textures and sampler states of one pass to the device. Values are read
// from the parameters each time, so a change made with SetFloat or SetTexture reaches the device
// at the next BeginPass or CommitChanges.
void Effect::Upload(const Pass& pass) {
  for (const ShaderBinding* b : {&pass.vertexBinding, &pass.pixelBinding}) {
    const bool vertex = b == &pass.vertexBinding;
    for (const auto& c : b->constants) {
      const Parameter& p = *parameters_[c.first];
      // Column-major: one register per column of each element.
      std::vector<float> registers(p.Registers() * 4, 0.0f);
      // Turns rows into columns. In a float4x4, row 1 column 2 is value[6] and goes to registers[2
      // * 4 + 1] = registers[9], the y of the third register.
      for (UINT e = 0; e < p.elements; ++e)
        for (UINT col = 0; col < p.columns; ++col)
          for (UINT row = 0; row < p.rows; ++row)
            registers[(e * p.columns + col) * 4 + row] = p.value[(e * p.rows + row) * p.columns + col];
      // A vector's components lie along its one register.
      if (p.rows == 1) {
        // The loop above spread a float3 (1, 2, 3) over the x of three registers. It is cleared
        // and laid out again as 1, 2, 3, 0 in one.
        std::fill(registers.begin(), registers.end(), 0.0f);
        for (UINT e = 0; e < p.elements; ++e)
          for (UINT col = 0; col < p.columns; ++col) registers[e * 4 + col] = p.value[e * p.columns + col];
      }
      // A vector array sends one register per element, so float3[2] sends 2. A matrix sends one
      // per column, so float4x3 sends 3.
      const UINT count = p.rows == 1 ? p.elements : p.Registers();
      if (vertex) device_->SetVertexShaderConstantF(c.second, registers.data(), count);
      else device_->SetPixelShaderConstantF(c.second, registers.data(), count);
    }
    for (const auto& s : b->samplers) {
      const Parameter& sampler = *parameters_[s.first];
      const DWORD stage = vertex ? D3DVERTEXTEXTURESAMPLER0 + s.second : s.second;
      // The sampler knows its texture by name, so the texture set last is the one found. A sampler
      // without a texture has its stage set to null.
      const Parameter* texture = sampler.samplerTexture.empty() ? nullptr : ParameterOf(sampler.samplerTexture.c_str());
      device_->SetTexture(stage, texture ? texture->texture : nullptr);
      for (const auto& state : sampler.samplerStates)
        device_->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state.first), state.second);
    }
  }
}

// Publishes the pass's names and present values, which RecordDraw copies into each draw while the
// pass is active. A new record is made each time, because one already published is shared and must
// not change.
void Effect::Snapshot(const Pass& pass) {
  auto record = std::make_shared<Platform::D3D9Testing::DrawRecord>();
  record->effect = static_cast<ID3DXEffect*>(this);
  record->technique = current_->name;
  record->pass = pass.name;
  for (const auto& p : parameters_) {
    if (p->kind == Parameter::Numeric) record->effectValues[p->name] = p->value;
    if (p->kind == Parameter::Texture) record->effectTextures[p->name] = p->texture;
  }
  d3d9sw::testing::SetEffectPass(std::move(record));
}

HRESULT Effect::BeginPass(UINT index) {
  // Passes cannot nest: a pass still open has to be ended before the next one begins.
  if (!begun_ || inPass_ || index >= current_->passes.size()) return D3DERR_INVALIDCALL;
  const Pass& pass = current_->passes[index];
  for (const auto& s : pass.renderStates)
    device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.first), s.second);
  // Set even when the shader is null, which is how a pass assigning NULL clears the one on the
  // device.
  if (pass.setsVertexShader) device_->SetVertexShader(pass.vertexShader);
  if (pass.setsPixelShader) device_->SetPixelShader(pass.pixelShader);
  Upload(pass);
  inPass_ = true;
  pass_ = index;
  Snapshot(pass);
  return D3D_OK;
}

// For parameters changed inside a pass: without this call a draw still uses the values sent
// earlier. Render states and shaders are not set again.
HRESULT Effect::CommitChanges() {
  if (!inPass_) return D3DERR_INVALIDCALL;
  Upload(current_->passes[pass_]);
  Snapshot(current_->passes[pass_]);
  return D3D_OK;
}

HRESULT Effect::EndPass() {
  if (!inPass_) return D3DERR_INVALIDCALL;
  inPass_ = false;
  // Without this, later draws made outside the effect would still be logged as part of this pass.
  // The device keeps the pass's states until End.
  d3d9sw::testing::SetEffectPass(nullptr);
  return D3D_OK;
}

HRESULT Effect::End() {
  if (!begun_) return D3DERR_INVALIDCALL;
  // An open pass is closed here, so that its record does not outlive the effect's run.
  if (inPass_) EndPass();
  begun_ = false;
  for (const auto& s : savedRenderStates_) device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.first), s.second);
  for (SavedSampler& s : savedSamplers_) {
    device_->SetTexture(s.sampler, s.texture);
    // Gives back the reference Begin got from GetTexture, after the device has been handed the
    // texture.
    if (s.texture) s.texture->Release();
    for (const auto& state : s.states)
      device_->SetSamplerState(s.sampler, static_cast<D3DSAMPLERSTATETYPE>(state.first), state.second);
  }
  // Emptied because the texture pointers in it have been released and must not be used again.
  savedSamplers_.clear();
  if (savedShaders_) {
    device_->SetVertexShader(savedVertexShader_);
    device_->SetPixelShader(savedPixelShader_);
    if (savedVertexShader_) savedVertexShader_->Release();
    if (savedPixelShader_) savedPixelShader_->Release();
    // Nulled along with savedShaders_, so that the released pointers are not left behind for a
    // later End.
    savedVertexShader_ = nullptr;
    savedPixelShader_ = nullptr;
    savedShaders_ = false;
  }
  return D3D_OK;
}

// Does nothing if the caller wants no messages. The extra byte holds the terminating zero, so the
// buffer can be read as a C string.
HRESULT MakeErrors(const std::string& errors, LPD3DXBUFFER* out) {
  if (!out) return D3D_OK;
  HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(errors.size() + 1), out);
  if (SUCCEEDED(hr)) std::memcpy((*out)->GetBufferPointer(), errors.c_str(), errors.size() + 1);
  return hr;
}

}  // namespace

HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD, LPD3DXEFFECTPOOL,
                                LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors) {
  // Both outputs are cleared before the arguments are tested, so a failed call does not leave old
  // pointers in them.
  if (ppEffect) *ppEffect = nullptr;
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  if (!pDevice || !pSrcData || !ppEffect) return D3DERR_INVALIDCALL;
  std::string source(static_cast<const char*>(pSrcData), SrcDataLen);
  // The length may include a terminating zero or more behind it; the text ends at the first zero
  // byte.
  if (const size_t nul = source.find('\0'); nul != std::string::npos) source.resize(nul);
  std::string text, errors;
  // Macros and includes are resolved first, so the reader and the shader compiler both work on the
  // expanded text.
  if (!D3DXEffectText::Preprocess(source, pDefines, pInclude, text, errors)) {
    MakeErrors(errors, ppCompilationErrors);
    return E_FAIL;
  }
  Effect* effect = new (std::nothrow) Effect(pDevice);
  if (!effect) return E_OUTOFMEMORY;
  if (!effect->Create(text, errors)) {
    // The count is still 1, so this deletes the effect with whatever shaders were already created,
    // and releases the device.
    effect->Release();
    MakeErrors(errors, ppCompilationErrors);
    return E_FAIL;
  }
  *ppEffect = effect;
  return D3D_OK;
}
