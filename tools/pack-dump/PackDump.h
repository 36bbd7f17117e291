// Lists a scene pack: images, materials, the node tree, meshes, lights,
// cameras and the environment, flagging what does not add up.
#pragma once

#include <ostream>
#include <string>

// False when the pack did not parse or a mesh was flagged.
bool DumpPack(const std::string& bytes, std::ostream& out);
