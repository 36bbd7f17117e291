// The garland light file: groups of light positions and normals, each with
// its name and sprite texture name. Counts are compact sizes; numbers are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ParticleLightPoint {
  float x, y, z;
};

struct ParticleLightGroup {
  std::string name;
  std::string texture;
  std::vector<ParticleLightPoint> positions;
  std::vector<ParticleLightPoint> normals;
};

// A light: its position and its normal.
struct ParticleLight {
  ParticleLightPoint position, normal;
};

// The reader's maxima.
constexpr uint32_t kMaxParticleLightGroups = 100;
constexpr uint32_t kMaxParticleLightNameLength = 30;
constexpr uint32_t kMaxParticleLightsPerGroup = 100000;

// The whole file: the group count, then every group in list order.
std::vector<uint8_t> SerializeParticleLightGroups(const std::vector<ParticleLightGroup>& groups);

// The groups in file order. The first count above its maximum, or the first
// read past the end, fails the reader: from there on every value reads as
// zero and every string and list as empty. A count of lights larger than the
// bytes left fails before anything is allocated. Bytes after the last group
// are not read.
std::vector<ParticleLightGroup> ReadParticleLightGroups(const uint8_t* data, size_t size);

// The group's lights, positions[i] with normals[i]. A group with fewer
// normals than positions (or fewer positions than normals) gives the first
// min(P, N) lights and logs one line naming the group.
std::vector<ParticleLight> PairParticleLights(const ParticleLightGroup& group);
