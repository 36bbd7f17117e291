// SkinVerticesSSE over 5,000 vertices with four influences each (targets:
// under 100 us a call, under 200 us with tangent frames).
#include <benchmark/benchmark.h>

#include <SkeletalAnimation.h>

#include <vector>

namespace {

// Fills skin records, bone matrices and tangent frames with computed values, then times
// SkinVerticesSSE on them, once with positions and normals alone and once with the tangent frames
// as well. Each benchmark builds its own Fixture before the loop, and every iteration overwrites
// the same output buffers.
const unsigned kVertices = 5000;
const int kBones = 40;

struct Fixture {
  // The 64 and 32 bytes per vertex here must match the strides passed to SkinVerticesSSE.
  AlignedArray<uint8_t> records{kVertices * 64};
  AlignedArray<D3DXMATRIX> matrices{kBones};
  // Two vectors per vertex, side by side: vertex i uses entries 2i and 2i + 1.
  AlignedArray<D3DXVECTOR4> tangents{2 * kVertices};
  // Built with parentheses because braces around the number would mean a list of one element, not
  // a size.
  std::vector<uint8_t> vertices = std::vector<uint8_t>(kVertices * 32);
  std::vector<uint8_t> frames = std::vector<uint8_t>(kVertices * 32);

  Fixture() {
    for (int b = 0; b < kBones; ++b) {
      D3DXMatrixRotationYawPitchRoll(&matrices[b], 0.01f * b, 0.02f * b, 0.03f * b);
      matrices[b]._41 = 0.1f * b;
    }
    for (unsigned i = 0; i < kVertices; ++i) {
      SkinRecord* r = reinterpret_cast<SkinRecord*>(records.data() + 64 * i);
      const float x = 0.001f * i;
      const float position[4] = {x, 1.0f - x, 0.5f * x, 1.0f}, normal[4] = {0.0f, 0.6f, 0.8f, 0.0f};
      for (int k = 0; k < 4; ++k) {
        r->position[k] = position[k];
        r->normal[k] = normal[k];
        r->weights[k] = 0.25f;
        // The steps of 7 always give four different bones: vertex 39 uses 39, 6, 13 and 20. Their
        // weights of 0.25 add up to 1.
        r->indices[k] = static_cast<uint8_t>((i + 7 * k) % kBones);
      }
      r->influenceCount = 4;
      tangents[2 * i] = D3DXVECTOR4(1, 0, 0, 1);
      tangents[2 * i + 1] = D3DXVECTOR4(0, 1, 0, 1);
    }
  }
};

void BM_SkinVertices(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    SkinVerticesSSE(kVertices, f.records.data(), 64, f.vertices.data(), 32, f.matrices.data());
    // Makes the compiler treat the output as read, so the writes are not optimised away.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SkinVertices)->Unit(benchmark::kMicrosecond);

void BM_SkinVerticesWithTangents(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    SkinVerticesSSE(kVertices, f.records.data(), 64, f.vertices.data(), 32, f.matrices.data(), f.tangents.data(),
                    f.frames.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SkinVerticesWithTangents)->Unit(benchmark::kMicrosecond);

}  // namespace
