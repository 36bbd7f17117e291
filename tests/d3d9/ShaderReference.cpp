/*
 * Turns shader text into Direct3D 9 bytecode and renders a draw made of such bytecode in memory,
 * so that tests have pixels from another implementation to compare with. The tokens Assemble
 * returns go into a Draw, and Render has MojoShader translate them to GLSL and Mesa rasterise the
 * result. The contexts nest: the OSMesa context must be current before MojoShader's is created on
 * it, and they are destroyed in the reverse order. Failures are recorded with ADD_FAILURE and give
 * an empty vector, so the calling test runs on and has to cope with one.
 */
#include "ShaderReference.h"

#include <GL/osmesa.h>
#include <mojoshader.h>

#include <gtest/gtest.h>

#include <cstring>

namespace shader_reference {

// The parse data is freed on both paths, because the error list and the output both live in it;
// the tokens are copied out first.
std::vector<DWORD> Assemble(const std::string& text) {
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("test", text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0, nullptr, 0, nullptr,
                          0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<DWORD> tokens;
  if (data->error_count > 0) {
    std::string errors;
    for (int i = 0; i < data->error_count; ++i)
      errors += std::to_string(data->errors[i].error_position) + ": " + data->errors[i].error + "\n";
    ADD_FAILURE() << "does not assemble:\n" << text << "\n" << errors;
  } else {
    // output_len counts bytes and a token has four, so 20 bytes give 5 tokens.
    tokens.resize(static_cast<size_t>(data->output_len) / 4);
    std::memcpy(tokens.data(), data->output, tokens.size() * 4);
  }
  MOJOSHADER_freeParseData(data);
  return tokens;
}

}  // namespace shader_reference

// ---- Reference rendering --------------------------------------------------

namespace shader_reference {

namespace {

// Has the signature MojoShader wants for its lookup callback; the second parameter is the caller's
// data, which is not needed here.
void* Lookup(const char* name, void*) { return reinterpret_cast<void*>(OSMesaGetProcAddress(name)); }

// F must match the entry point's real signature, as the cast checks nothing.
template <class F>
F Function(const char* name) {
  return reinterpret_cast<F>(OSMesaGetProcAddress(name));
}

}  // namespace

std::vector<unsigned char> Render(const Draw& draw) {
  std::vector<unsigned char> pixels(static_cast<size_t>(draw.width) * draw.height * 4);
  // A list of key and value pairs ended by 0. Without depth bits, later triangles simply cover
  // earlier ones. The compatibility profile keeps the point sprite state that is set through
  // glTexEnvi below.
  const int attributes[] = {OSMESA_FORMAT, OSMESA_RGBA, OSMESA_DEPTH_BITS, 0, OSMESA_PROFILE, OSMESA_COMPAT_PROFILE,
                            0};
  OSMesaContext context = OSMesaCreateContextAttribs(attributes, nullptr);
  if (!context) {
    ADD_FAILURE() << "no OSMesa context";
    return {};
  }
  // OSMesa draws straight into this memory, so it has to outlive the drawing and no read-back call
  // is needed.
  std::vector<unsigned char> buffer(pixels.size());
  OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, draw.width, draw.height);
  // OSMesa stores the bottom row first by default; with Y_UP at 0 the first row in the buffer is
  // the top one.
  OSMesaPixelStore(OSMESA_Y_UP, 0);

  auto glActiveTexture = Function<void (*)(GLenum)>("glActiveTexture");
  auto glBindTexture = Function<void (*)(GLenum, GLuint)>("glBindTexture");
  auto glGenTextures = Function<void (*)(GLsizei, GLuint*)>("glGenTextures");
  auto glTexImage2D = Function<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(
      "glTexImage2D");
  auto glTexParameteri = Function<void (*)(GLenum, GLenum, GLint)>("glTexParameteri");
  auto glClearColor = Function<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor");
  auto glClear = Function<void (*)(GLbitfield)>("glClear");
  auto glDrawArrays = Function<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  auto glFinish = Function<void (*)()>("glFinish");
  auto glViewport = Function<void (*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");

  MOJOSHADER_glContext* mojo =
      MOJOSHADER_glCreateContext(MOJOSHADER_PROFILE_GLSL120, Lookup, nullptr, nullptr, nullptr, nullptr);
  if (!mojo) {
    ADD_FAILURE() << "no mojoshader context: " << MOJOSHADER_glGetError();
    OSMesaDestroyContext(context);
    return {};
  }
  MOJOSHADER_glMakeContextCurrent(mojo);
  // Sizes are passed in bytes, four for each token.
  MOJOSHADER_glShader* vs = MOJOSHADER_glCompileShader(reinterpret_cast<const unsigned char*>(draw.vs.data()),
                                                       static_cast<unsigned>(draw.vs.size() * 4), nullptr, 0,
                                                       nullptr, 0);
  MOJOSHADER_glShader* ps = MOJOSHADER_glCompileShader(reinterpret_cast<const unsigned char*>(draw.ps.data()),
                                                       static_cast<unsigned>(draw.ps.size() * 4), nullptr, 0,
                                                       nullptr, 0);
  // Links only when both shaders compiled. Otherwise the null program leads to the failure branch,
  // and the clean-up below still deletes the one that did compile.
  MOJOSHADER_glProgram* program = vs && ps ? MOJOSHADER_glLinkProgram(vs, ps) : nullptr;
  if (!program) {
    ADD_FAILURE() << "shaders do not translate: " << MOJOSHADER_glGetError();
  } else {
    MOJOSHADER_glBindProgram(program);
    std::vector<GLuint> names(draw.textures.size());
    if (!names.empty()) glGenTextures(static_cast<GLsizei>(names.size()), names.data());
    for (size_t i = 0; i < draw.textures.size(); ++i) {
      const Texture& t = draw.textures[i];
      GLenum target = t.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
      glActiveTexture(GL_TEXTURE0 + t.sampler);
      glBindTexture(target, names[i]);
      // Bytes in one face: for 4 x 4 texels 64, so face 2 of a cube starts at byte 128.
      const size_t face = static_cast<size_t>(t.width) * t.height * 4;
      for (int f = 0; f < (t.cube ? 6 : 1); ++f) {
        // The six face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, which
        // is also Direct3D's face order.
        GLenum image = t.cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
        glTexImage2D(image, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data() + face * f);
      }
      // Only level 0 is uploaded, and OpenGL's default minification filter expects mipmaps, so the
      // texture would be incomplete without this setting.
      GLint filter = t.linear ? GL_LINEAR : GL_NEAREST;
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
      GLint wrap = t.clamp || t.cube ? GL_CLAMP_TO_EDGE : GL_REPEAT;
      glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    }
    for (int s = 0; s < 2; ++s)
      MOJOSHADER_glSetLegacyBumpMapEnv(s, draw.bump[s][0], draw.bump[s][1], draw.bump[s][2], draw.bump[s][3],
                                       draw.bump[s][4], draw.bump[s][5]);
    MOJOSHADER_glSetVertexShaderUniformF(0, &draw.vsConstants[0][0], 256);
    MOJOSHADER_glSetPixelShaderUniformF(0, &draw.psConstants[0][0], 224);
    MOJOSHADER_glSetVertexShaderUniformI(0, &draw.vsIntegers[0][0], 16);
    MOJOSHADER_glSetPixelShaderUniformI(0, &draw.psIntegers[0][0], 16);
    // Direct3D 9 samples pixels at integer window positions, OpenGL at
    // their centres: positions (taken as clip positions) move half a pixel
    // right and up.
    std::vector<float> vertices = draw.vertices;
    for (const Element& e : draw.elements) {
      if (e.usage != MOJOSHADER_USAGE_POSITION || e.index != 0 || e.count != 4) continue;
      // The bound skips an incomplete vertex at the end. The stride must not be 0, or the loop
      // would not advance.
      for (size_t v = 0; v + static_cast<size_t>(draw.stride) <= vertices.size(); v += static_cast<size_t>(draw.stride)) {
        float* p = &vertices[v + static_cast<size_t>(e.offset)];
        // Clip space is 2 wide, so half a pixel is 1 / width after the division by w; multiplying
        // by w here cancels that division. With width 32 and w 2, x grows by 0.0625, which becomes
        // 1/32.
        p[0] += p[3] / static_cast<float>(draw.width);
        p[1] -= p[3] / static_cast<float>(draw.height);
      }
    }
    const unsigned stride = static_cast<unsigned>(draw.stride * 4);
    // The pointers lead into the local vertices, which must stay alive and unresized until the
    // draw. Offsets count floats, the stride bytes.
    for (const Element& e : draw.elements)
      MOJOSHADER_glSetVertexAttribute(static_cast<MOJOSHADER_usage>(e.usage), e.index, static_cast<unsigned>(e.count),
                                      MOJOSHADER_ATTRIBUTE_FLOAT, 0, stride, vertices.data() + e.offset);
    if (draw.points) {
      auto glEnable = Function<void (*)(GLenum)>("glEnable");
      auto glPointSize = Function<void (*)(GLfloat)>("glPointSize");
      auto glPointParameteri = Function<void (*)(GLenum, GLint)>("glPointParameteri");
      auto glTexEnvi = Function<void (*)(GLenum, GLenum, GLint)>("glTexEnvi");
      glEnable(GL_POINT_SPRITE);
      if (draw.shaderPointSize) glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
      glPointSize(draw.pointSize);
      glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_UPPER_LEFT);
      // Coordinate replacement is state of each texture unit, so it is set unit by unit.
      for (int unit = 0; unit < 8; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, draw.sprites ? GL_TRUE : GL_FALSE);
      }
    }
    glViewport(0, 0, draw.width, draw.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Hands the uniforms and attributes set above to OpenGL, so it has to follow them and precede
    // the draw.
    MOJOSHADER_glProgramReady();
    MOJOSHADER_glProgramViewportInfo(draw.width, draw.height, draw.width, draw.height, 0);
    // The vertex count is floats over stride: 21 floats at stride 7 make 3 vertices.
    glDrawArrays(draw.points ? GL_POINTS : GL_TRIANGLES, 0, static_cast<GLsizei>(draw.vertices.size() / static_cast<size_t>(draw.stride)));
    // Drawing has to be complete before the buffer is copied.
    glFinish();
    pixels = buffer;
    MOJOSHADER_glBindProgram(nullptr);
    MOJOSHADER_glDeleteProgram(program);
  }
  if (vs) MOJOSHADER_glDeleteShader(vs);
  if (ps) MOJOSHADER_glDeleteShader(ps);
  MOJOSHADER_glMakeContextCurrent(nullptr);
  MOJOSHADER_glDestroyContext(mojo);
  OSMesaDestroyContext(context);
  // The program is already deleted here; the pointer only tells whether there was one.
  if (!program) return {};
  return pixels;
}

}  // namespace shader_reference
