/*
 * Turns the bytes of a scene pack into a readable listing and checks the mesh buffers on the way.
 * DumpPack parses the bytes and gives the scene to a Dumper, which writes one section after
 * another to the stream. Lights, cameras and geometry objects are first gathered into one list,
 * linked by parent name and printed as an indented tree, with the meshes under their nodes. A mesh
 * whose buffers disagree with its counts is flagged in the listing; this clears a shared result
 * flag but does not stop the output.
 */
#include "PackDump.h"

#include <d3dx9.h>

#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include "Scene.pb.h"

namespace {

std::string Colour(const ScenePack::Color& c) {
  char text[96];
  // %g drops trailing zeros, as in (1, 0.5, 0, 1), and takes at most twelve characters for a
  // float, so four of them fit the buffer.
  std::snprintf(text, sizeof(text), "(%g, %g, %g, %g)", c.r(), c.g(), c.b(), c.a());
  return text;
}

// The kind is just the upper-cased text after the last dot, not a look at the data: "wall.old.tga"
// gives TGA, while "wall" and "wall." give unknown.
std::string Kind(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "unknown";
  std::string extension = name.substr(dot + 1);
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII letters,
  // hence the cast.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension.empty() ? "unknown" : extension;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A common view of the three object types that can stand in the tree. The pointers refer into the
// scene, and geometry is null for lights and cameras.
struct Node {
  const char* kind;
  const ScenePack::ObjectProperties* object;
  const ScenePack::GeomObject* geometry;
};

// Keeps references to the scene and the stream, so both must outlive it. It is meant for one Run,
// since the child links gathered on the way are not cleared.
class Dumper {
 public:
  Dumper(const ScenePack::Scene& scene, std::ostream& out) : scene_(scene), out_(out) {}

  bool Run() {
    Images();
    Materials();
    Nodes();
    Lights();
    Cameras();
    Environment();
    return ok_;
  }

 private:
  void Images() {
    out_ << "images: " << scene_.textureimage_size() << "\n";
    for (const ScenePack::TextureImage& image : scene_.textureimage())
      out_ << "  " << Quoted(image.name()) << " " << image.data().size() << " bytes, " << Kind(image.name()) << "\n";
  }

  void Materials() {
    out_ << "materials: " << scene_.material_size() << "\n";
    for (const ScenePack::Material& m : scene_.material()) {
      out_ << "  " << Quoted(m.name()) << " diffuse " << Colour(m.diffuse()) << " ambient " << Colour(m.ambient())
           << " specular " << Colour(m.specular()) << " emissive " << Colour(m.emissive()) << " power " << m.power()
           << " twoSided " << m.twosided() << " alphaRef " << m.alpharef() << "\n";
      for (const ScenePack::TextureMap& map : m.texturemap()) {
        out_ << "    map " << Quoted(map.typename_()) << " addressModes " << map.addressmodes() << " texCoordChannel "
             << map.texcoordchannel() << " width " << map.width() << " height " << map.height() << " textures [";
        for (int i = 0; i < map.texture_size(); ++i) out_ << (i ? ", " : "") << Quoted(map.texture(i));
        out_ << "]";
        if (map.has_metadata()) out_ << " metadata " << map.metadata();
        out_ << "\n";
      }
      if (m.has_metadata()) out_ << "    metadata " << m.metadata() << "\n";
    }
  }

  void Nodes() {
    std::vector<Node> nodes;
    // A geometry object without mesh frames is shown as a dummy, a node that just carries a
    // transform.
    for (const ScenePack::GeomObject& g : scene_.geomobject())
      nodes.push_back({g.meshframe_size() ? "geometry" : "dummy", &g.object(), &g});
    for (const ScenePack::Light& l : scene_.light()) nodes.push_back({"light", &l.object(), nullptr});
    for (const ScenePack::Camera& c : scene_.camera()) nodes.push_back({"camera", &c.object(), nullptr});
    std::map<std::string, const Node*> byName;
    // Pointers to the elements are taken from here on, so the vector must be complete by now;
    // another push_back could move the nodes and leave the links dangling.
    for (const Node& node : nodes) byName.emplace(node.object->name(), &node);
    for (const Node& node : nodes) children_[node.object->parentname()].push_back(&node);

    out_ << "nodes: " << nodes.size() << "\n";
    for (const Node& node : nodes) {
      const std::string& parent = node.object->parentname();
      // A node whose parent name matches no node is listed at the top level like a true root, so a
      // broken link does not hide it.
      if (parent.empty() || !byName.count(parent)) Tree(node, 1);
    }
  }

  void Tree(const Node& node, int depth) {
    const std::string indent(2 * depth, ' ');
    const ScenePack::ObjectProperties& o = *node.object;
    out_ << indent << Quoted(o.name()) << " " << node.kind << " keys " << o.animtimestart() << ".."
         << o.animtimeend() << " ms, " << o.matrixframe_size() << " matrix frames";
    if (node.geometry) out_ << ", " << node.geometry->meshframe_size() << " mesh frames";
    out_ << "\n";
    if (o.has_metadata()) out_ << indent << "  metadata " << o.metadata() << "\n";
    if (node.geometry) {
      for (const ScenePack::MeshFrame& frame : node.geometry->meshframe()) {
        out_ << indent << "  mesh frame " << frame.time() << " ms\n";
        for (const ScenePack::Mesh& mesh : frame.mesh()) Mesh(mesh, indent + "    ");
      }
    }
    // Children are looked up by name, so nodes that share a name each list the same children.
    auto it = children_.find(o.name());
    if (it == children_.end()) return;
    for (const Node* child : it->second)
      if (child != &node) Tree(*child, depth + 1);
  }

  void Mesh(const ScenePack::Mesh& mesh, const std::string& indent) {
    // The vertex size follows from the format bits: position, normal and one pair of texture
    // coordinates make 12 + 12 + 8 = 32 bytes.
    const UINT stride = D3DXGetFVFVertexSize(static_cast<DWORD>(mesh.vertexformat()));
    char format[16];
    std::snprintf(format, sizeof(format), "0x%X", static_cast<unsigned>(mesh.vertexformat()));
    out_ << indent << "mesh material " << Quoted(mesh.materialname()) << " format " << format << " stride " << stride
         << " vertices " << mesh.numvertices() << " indices " << mesh.numindices() << " bones " << mesh.bone_size()
         << "\n";
    for (const ScenePack::Bone& bone : mesh.bone())
      out_ << indent << "  bone " << bone.index() << " " << Quoted(bone.name()) << "\n";
    // Widened before multiplying so that a large count cannot overflow 32 bits. With 24 vertices
    // of 32 bytes the pack must hold exactly 768.
    const unsigned long long vertexBytes = static_cast<unsigned long long>(mesh.numvertices()) * stride;
    if (mesh.vertices().size() != vertexBytes) Flag(indent, "vertex bytes " + std::to_string(mesh.vertices().size()) +
                                                                " != count x stride " + std::to_string(vertexBytes));
    const unsigned long long indexBytes = 2ull * static_cast<unsigned>(mesh.numindices());
    if (mesh.indices().size() != indexBytes)
      Flag(indent, "index bytes " + std::to_string(mesh.indices().size()) + " != 2 x count " +
                       std::to_string(indexBytes));
    const std::string& indices = mesh.indices();
    // Indices are 16 bits wide, low byte first: 0x34 0x12 is 4660. The bound leaves out a stray
    // last byte, which the size check above has already flagged.
    for (size_t i = 0; i + 1 < indices.size(); i += 2) {
      const unsigned index = static_cast<unsigned char>(indices[i]) | static_cast<unsigned char>(indices[i + 1]) << 8;
      if (index >= static_cast<unsigned>(mesh.numvertices())) {
        Flag(indent, "index " + std::to_string(index) + " at " + std::to_string(i / 2) + " beyond the vertex count");
        // One bad index is enough to fail the mesh; going on could print a line for each of
        // thousands.
        break;
      }
    }
  }

  // The one place that clears ok_, so a failed check has to come through here to reach the result
  // of DumpPack.
  void Flag(const std::string& indent, const std::string& text) {
    out_ << indent << "FLAGGED: " << text << "\n";
    ok_ = false;
  }

  void Lights() {
    static const char* kTypes[] = {"POINT", "SPOT", "DIRECTIONAL"};
    out_ << "lights: " << scene_.light_size() << "\n";
    for (const ScenePack::Light& l : scene_.light()) {
      out_ << "  " << Quoted(l.object().name()) << " " << kTypes[l.type()] << " diffuse " << Colour(l.diffuse())
           << " specular " << Colour(l.specular()) << " ambient " << Colour(l.ambient()) << " range " << l.range()
           << " attenuation " << l.attenconst() << " " << l.attenlinear() << " " << l.attenquad() << " cone "
           << l.theta() << " " << l.phi() << " falloff " << l.falloff() << " excluded [";
      for (int i = 0; i < l.excludedobject_size(); ++i) out_ << (i ? ", " : "") << Quoted(l.excludedobject(i));
      out_ << "]\n";
    }
  }

  void Cameras() {
    out_ << "cameras: " << scene_.camera_size() << "\n";
    for (const ScenePack::Camera& c : scene_.camera()) {
      // A matrix with fewer than 16 values leaves the rest at zero, and surplus values are
      // ignored.
      float m[16] = {0};
      for (int i = 0; i < 16 && i < c.projectionmatrix().values_size(); ++i) m[i] = c.projectionmatrix().values(i);
      out_ << "  " << Quoted(c.object().name());
      // The last element tells the projections apart: 1 in an orthographic matrix, 0 in a
      // perspective one.
      if (m[15] > 0.0f) {
        // Solves the left-handed orthographic matrix for its planes, where m[10] = 1 / (far -
        // near) and m[14] = -near * m[10]. For near 1 and far 101 these are 0.01 and -0.01, giving
        // 1 and 1.01 / 0.01 = 101.
        out_ << " orthographic near " << -m[14] / m[10] << " far " << (1.0f - m[14]) / m[10] << "\n";
      } else {
        // m[5] is the cotangent of half the vertical angle, so a value of 1 means 90 degrees.
        const double fov = 2.0 * std::atan(1.0 / m[5]) * 180.0 / D3DX_PI;
        char text[32];
        std::snprintf(text, sizeof(text), "%.2f", fov);
        // In the perspective matrix m[10] = far / (far - near) and m[14] = -near * m[10]. Near 1
        // and far 101 give 1.01 and -1.01, and back: 1.01 / 1.01 = 1 and -1.01 / -0.01 = 101.
        out_ << " perspective fov " << text << " deg near " << -m[14] / m[10] << " far " << m[14] / (1.0f - m[10])
             << "\n";
      }
    }
  }

  void Environment() {
    if (!scene_.has_environment()) {
      out_ << "environment: none\n";
      return;
    }
    const ScenePack::Environment& e = scene_.environment();
    out_ << "environment: ambient " << Colour(e.ambient()) << " excluded [";
    for (int i = 0; i < e.ambientexcludedobject_size(); ++i)
      out_ << (i ? ", " : "") << Quoted(e.ambientexcludedobject(i));
    out_ << "]\n";
  }

  const ScenePack::Scene& scene_;
  std::ostream& out_;
  // Parent name to child nodes. The pointers lead into the local list in Nodes and are valid only
  // while that method runs.
  std::map<std::string, std::vector<const Node*>> children_;
  bool ok_ = true;
};

}  // namespace

bool DumpPack(const std::string& bytes, std::ostream& out) {
  ScenePack::Scene scene;
  const bool parsed = scene.ParseFromString(bytes);
  if (!parsed) out << "FAILED to parse (" << bytes.size() << " bytes); what was read:\n";
  // Run stands first because && would otherwise skip the listing when parsing failed.
  return Dumper(scene, out).Run() && parsed;
}
