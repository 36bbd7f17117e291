// Draw calls of the software device: every draw goes to the rasteriser,
// and draws with a shader bound also go to the draw log (shaders without
// instructions are only logged).
#include <algorithm>
#include <cstring>

#include "Device.h"

namespace d3d9sw {

namespace {

// Vertices a primitive list of `count` primitives uses.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT count) {
  // Lists share no vertices, so 4 triangles need 12; strips and fans reuse the last ones, so 4
  // triangles need 4 + 2 = 6. An unknown type gives 0 here and is refused later by ValidPrimitive
  // in Draw.
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return count * 2;
    case D3DPT_LINESTRIP:
      return count + 1;
    case D3DPT_TRIANGLELIST:
      return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return count + 2;
    default:
      return 0;
  }
}

// The draw log keeps at most this much of each stream.
const size_t kMaxStreamCopy = 1u << 20;

// The range test works because the D3DPT values are consecutive, from the point list up to the
// triangle fan.
bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

}  // namespace

// The levels of the texture bound to a sampler.
void Device::FillRasterTexture(UINT sampler, RasterTexture* out) {
  // With no texture bound, or one that is neither 2D nor a cube, both casts give null and
  // levelCount stays 0.
  RasterTexture& raster = *out;
  raster.levelCount = 0;
  raster.cube = false;
  if (Texture* texture = dynamic_cast<Texture*>(textures_[sampler])) {
    // A managed texture's LOD drops its largest levels.
    UINT first = std::min(texture->GetLOD(), texture->LevelCount() - 1);
    // The first level kept becomes level 0 for the rasteriser: with 5 levels and a LOD of 2,
    // levels 2, 3 and 4 are stored as 0, 1 and 2. The clamp to the last level above keeps at least
    // one, however large the LOD.
    for (UINT level = first; level < texture->LevelCount() && raster.levelCount < RasterTexture::kMaxLevels;
         ++level) {
      raster.levels[raster.levelCount++] = texture->Level(level)->AsRaster();
    }
  } else if (CubeTexture* cube = dynamic_cast<CubeTexture*>(textures_[sampler])) {
    UINT first = std::min(cube->GetLOD(), cube->GetLevelCount() - 1);
    raster.cube = true;
    for (UINT level = first; level < cube->GetLevelCount() && raster.levelCount < RasterTexture::kMaxLevels;
         ++level) {
      // The six faces of a level share one slot, so levelCount may only move on once all of them
      // are stored.
      for (UINT face = 0; face < 6; ++face) raster.faces[face][raster.levelCount] = cube->Face(face, level)->AsRaster();
      ++raster.levelCount;
    }
  }
}

// Gathers the device state for one draw. The shader programs are passed by address, so the result
// must not be used after the shaders are gone; Draw builds it on its stack for a single rasteriser
// call.
void Device::FillRasterState(RasterState* state) {
  std::copy(std::begin(renderStates_), std::end(renderStates_), state->renderStates);
  for (UINT stage = 0; stage < RasterState::kStages; ++stage) {
    std::copy(stageStates_[stage], stageStates_[stage] + RasterState::kStageStates, state->textureStageStates[stage]);
    // The texture transforms have consecutive D3DTS values, so adding the stage number to the
    // first one finds each matrix.
    state->textureTransforms[stage] = transforms_[D3DTS_TEXTURE0 + stage];
  }
  // Pixel shaders read samplers 0-15, vertex shaders the four vertex samplers after the displacement map's.
  for (UINT sampler = 0; sampler < RasterState::kSamplers; ++sampler) {
    std::copy(samplerStates_[sampler], samplerStates_[sampler] + RasterState::kSamplerStates,
              state->samplerStates[sampler]);
    // Without a pixel shader only the fixed-function stages read textures, so the samplers past
    // kStages get their states but no levels.
    if (sampler < RasterState::kStages || pixelShader_) FillRasterTexture(sampler, &state->textures[sampler]);
  }
  if (vertexShader_) {
    for (UINT i = 0; i < RasterState::kVertexSamplers; ++i) {
      // Vertex sampler i uses slot 17 + i in both samplerStates_ and textures_, so vertex sampler
      // 2 is read from slot 19.
      const UINT sampler = 17 + i;
      std::copy(samplerStates_[sampler], samplerStates_[sampler] + RasterState::kSamplerStates,
                state->vertexSamplerStates[i]);
      FillRasterTexture(sampler, &state->vertexTextures[i]);
    }
  }
  // The world matrix shares the table with view and projection, at index 256, the value of
  // D3DTS_WORLD.
  state->world = transforms_[256];
  state->view = transforms_[D3DTS_VIEW];
  state->projection = transforms_[D3DTS_PROJECTION];
  state->viewport = viewport_;
  state->material = material_;
  state->lightCount = 0;
  for (const auto& entry : lights_) {
    // Enabled lights are packed from slot 0 without gaps, so the rasteriser's light number is not
    // the application's index. Once kMaxLights are stored, further lights are left out without an
    // error.
    if (entry.second.enabled && state->lightCount < RasterState::kMaxLights) {
      state->lights[state->lightCount++] = entry.second.light;
    }
  }
  std::memcpy(state->clipPlanes, clipPlanes_, sizeof(state->clipPlanes));
  state->scissorRect = scissorRect_;
  // Target 0 is used without a null test, so it has to be bound before a draw gets here. The other
  // targets may be null.
  state->renderTarget = renderTargets_[0]->AsRaster();
  // Target t goes to slot t - 1. Without a pixel shader the extra targets are passed as empty
  // surfaces even when they are bound.
  for (UINT t = 1; t < kRenderTargets; ++t)
    state->extraTargets[t - 1] = renderTargets_[t] && pixelShader_ ? renderTargets_[t]->AsRaster() : RasterSurface();
  if (vertexShader_) {
    state->vertexShader = &vertexShader_->program();
    state->vertexConstantsF = vsConstantsF_;
    state->vertexConstantCount = kVertexConstants;
    state->vertexConstantsI = vsConstantsI_;
    state->vertexConstantsB = vsConstantsB_;
  }
  if (pixelShader_) {
    state->pixelShader = &pixelShader_->program();
    state->pixelConstantsF = psConstantsF_;
    state->pixelConstantCount = kPixelConstants;
    state->pixelConstantsI = psConstantsI_;
    state->pixelConstantsB = psConstantsB_;
    state->pixelShader1xMax = caps_.PixelShader1xMaxValue;
  }
  state->depthStencil = depthStencil_ ? depthStencil_->AsRaster() : RasterSurface();
  state->maxPointSize = caps_.MaxPointSize;
  state->occlusionCounter = occlusionCounter;
}

// Gives one past the highest vertex index, not a count. An indexed draw with a minimum of 4 and 10
// vertices gives 14, before any base vertex is added; 2 listed triangles from vertex 3 give 3 + 6
// = 9.
UINT Device::VerticesRead(const RasterDraw& draw) const {
  return draw.indices ? draw.minVertexIndex + draw.numVertices
                      : draw.startVertex + VertexCount(draw.primitiveType, draw.primitiveCount);
}

// Copies the draw's inputs into a record: shader code, constants, render states and the vertex and
// index bytes themselves. The bytes are copied because the memory of a UP draw belongs to the
// caller, who may reuse it as soon as the call returns.
void Device::RecordShaderDraw(const RasterDraw& draw, bool userPointer, UINT startIndex, D3DFORMAT indexFormat,
                              const void* upVertices, UINT upStride) {
  Platform::D3D9Testing::DrawRecord record;
  record.primitiveType = draw.primitiveType;
  record.primitiveCount = draw.primitiveCount;
  record.indexed = draw.indices != nullptr;
  record.userPointer = userPointer;
  record.startVertex = draw.startVertex;
  record.baseVertexIndex = draw.baseVertexIndex;
  record.minVertexIndex = draw.minVertexIndex;
  record.numVertices = draw.numVertices;
  record.startIndex = startIndex;
  record.indexFormat = record.indexed ? indexFormat : D3DFMT_UNKNOWN;
  record.fvf = fvf_;
  if (declaration_) record.declaration = declaration_->elements();
  record.vertexShader = vertexShader_;
  record.pixelShader = pixelShader_;
  if (vertexShader_) record.vertexShaderCode = vertexShader_->code();
  if (pixelShader_) record.pixelShaderCode = pixelShader_->code();
  record.vertexShaderConstants.assign(std::begin(vsConstantsF_), std::end(vsConstantsF_));
  record.pixelShaderConstants.assign(std::begin(psConstantsF_), std::end(psConstantsF_));
  record.renderStates.assign(std::begin(renderStates_), std::end(renderStates_));
  for (UINT i = 0; i < 16; ++i) record.textures[i] = textures_[i];
  // The bytes of the vertices the draw reads, from its first one.
  const UINT first = draw.indices ? static_cast<UINT>(std::max<INT>(0, draw.baseVertexIndex)) + draw.minVertexIndex
                                  : draw.startVertex;
  // An indexed draw with base 10, minimum 4 and 6 vertices has first = 14 and count = 6, so
  // vertices 14 to 19 are kept.
  const UINT count = draw.indices ? draw.numVertices : VertexCount(draw.primitiveType, draw.primitiveCount);
  for (UINT s = 0; s < kStreams; ++s) {
    auto& stream = record.streams[s];
    const BYTE* data = nullptr;
    UINT size = 0;
    if (userPointer) {
      // A UP draw brings only one block of vertices, which stands for stream 0.
      if (s != 0) continue;
      stream.stride = upStride;
      data = static_cast<const BYTE*>(upVertices);
      // The caller passes no length, so the size is worked out from the vertices the draw needs.
      size = (first + count) * upStride;
    } else {
      if (!streams_[s].buffer) continue;
      stream.buffer = streams_[s].buffer;
      stream.offset = streams_[s].offset;
      stream.stride = streams_[s].stride;
      // An offset past the end of the buffer is pulled back to its size. The stream then has 0
      // bytes left, where the unsigned subtraction below would otherwise wrap to a huge size.
      data = streams_[s].buffer->data() + std::min(streams_[s].offset, streams_[s].buffer->size());
      size = streams_[s].buffer->size() - std::min(streams_[s].offset, streams_[s].buffer->size());
    }
    size_t begin = static_cast<size_t>(first) * stream.stride;
    // With first 100, count 50 and stride 32 the range is bytes 3200 to 4800; a stream of 4000
    // bytes cuts the end to 4000, and the next line applies kMaxStreamCopy.
    size_t end = std::min<size_t>(size, static_cast<size_t>(first + count) * stream.stride);
    end = std::min(end, begin + kMaxStreamCopy);
    // A stride of 0, or a range that starts past the end of the data, leaves begin at or above
    // end, and the record keeps no bytes for the stream.
    if (data && begin < end) stream.bytes.assign(data + begin, data + end);
  }
  if (draw.indices) {
    const UINT indexBytes = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    const BYTE* indices = static_cast<const BYTE*>(draw.indices);
    // draw.indices already points at the first index used, so startIndex must not be added again.
    // Two listed triangles with 16-bit indices copy 6 * 2 = 12 bytes.
    record.indices.assign(indices, indices + VertexCount(draw.primitiveType, draw.primitiveCount) * indexBytes);
  }
  testing::RecordDraw(std::move(record));
}

// All four draw calls end here, after they have filled in the RasterDraw and checked their own
// arguments. The order of the tests decides what is logged and which result the caller sees.
HRESULT Device::Draw(const RasterDraw& draw, bool userPointer, UINT startIndex, D3DFORMAT indexFormat,
                     const void* upVertices, UINT upStride) {
  if (!inScene_ || !ValidPrimitive(draw.primitiveType)) return D3DERR_INVALIDCALL;
  // An empty draw succeeds without being logged or rasterised, but only inside a scene and with a
  // valid type.
  if (draw.primitiveCount == 0) return D3D_OK;
  if (draw.primitiveCount > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  // A vertex shader alone is enough to pass this test, so that its draw still reaches the log.
  if (!declaration_ && !fvf_ && !vertexShader_) return D3DERR_INVALIDCALL;
  if (vertexShader_ || pixelShader_) {
    // Recording comes before the Runnable tests; otherwise draws whose shaders cannot run would be
    // missing from the log.
    RecordShaderDraw(draw, userPointer, startIndex, indexFormat, upVertices, upStride);
    if ((vertexShader_ && !vertexShader_->Runnable()) || (pixelShader_ && !pixelShader_->Runnable())) return D3D_OK;
  }
  // Catches the draws let through above with only a vertex shader: they are logged by now, but the
  // rasteriser needs a vertex layout.
  if (!declaration_ && !fvf_) return D3DERR_INVALIDCALL;
  RasterState state;
  FillRasterState(&state);
  rasterizer_.Draw(state, draw);
  return D3D_OK;
}

// The vertex format and every stream, each from its offset to the end of its buffer.
void Device::BindVertices(RasterVertexInput* input) const {
  // The stream data is handed over as raw pointers into the bound buffers, so the bindings must
  // not change until the draw is done.
  input->fvf = fvf_;
  input->declaration = declaration_ ? declaration_->elements().data() : nullptr;
  for (UINT s = 0; s < kStreams; ++s) {
    const StreamSource& stream = streams_[s];
    // An offset of 500 in a buffer of 400 bytes becomes 400, which makes the size below 0 and not
    // a wrapped unsigned value.
    const UINT offset = stream.buffer ? std::min(stream.offset, stream.buffer->size()) : 0;
    input->data[s] = stream.buffer ? stream.buffer->data() + offset : nullptr;
    input->stride[s] = stream.stride;
    input->size[s] = stream.buffer ? stream.buffer->size() - offset : 0;
  }
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  RasterDraw draw;
  draw.primitiveType = PrimitiveType;
  draw.primitiveCount = PrimitiveCount;
  draw.startVertex = StartVertex;
  BindVertices(&draw.vertices);
  // An FVF describes stream 0 only, so that stream has to be bound. With a declaration the
  // vertices may come from other streams.
  if (!streams_[0].buffer && !declaration_) return D3DERR_INVALIDCALL;
  return Draw(draw, false, 0, D3DFMT_UNKNOWN, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                     UINT NumVertices, UINT startIndex, UINT primCount) {
  // Tested before Draw, so even a call with zero primitives fails without an index buffer.
  if (!indices_) return D3DERR_INVALIDCALL;
  const UINT indexBytes = indices_->format() == D3DFMT_INDEX32 ? 4 : 2;
  // Adding and multiplying in 64 bits keeps a large startIndex from wrapping round and passing the
  // test. For startIndex 6 and 2 listed triangles with 16-bit indices, (6 + 6) * 2 = 24 bytes must
  // be there.
  const UINT64 needed = (static_cast<UINT64>(startIndex) + VertexCount(PrimitiveType, primCount)) * indexBytes;
  if (needed > indices_->size()) return D3DERR_INVALIDCALL;
  RasterDraw draw;
  draw.primitiveType = PrimitiveType;
  draw.primitiveCount = primCount;
  // The pointer already includes startIndex, which is passed to Draw only for the log.
  draw.indices = indices_->data() + static_cast<size_t>(startIndex) * indexBytes;
  draw.indices32 = indexBytes == 4;
  draw.baseVertexIndex = BaseVertexIndex;
  draw.minVertexIndex = MinVertexIndex;
  draw.numVertices = NumVertices;
  BindVertices(&draw.vertices);
  return Draw(draw, false, startIndex, indices_->format(), nullptr, 0);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  if (!pVertexStreamZeroData || VertexStreamZeroStride == 0) return D3DERR_INVALIDCALL;
  RasterDraw draw;
  draw.primitiveType = PrimitiveType;
  draw.primitiveCount = PrimitiveCount;
  draw.vertices.fvf = fvf_;
  draw.vertices.declaration = declaration_ ? declaration_->elements().data() : nullptr;
  draw.vertices.data[0] = static_cast<const BYTE*>(pVertexStreamZeroData);
  draw.vertices.stride[0] = VertexStreamZeroStride;
  draw.vertices.size[0] = VertexCount(PrimitiveType, PrimitiveCount) * VertexStreamZeroStride;
  // Success also covers draws that were only logged and draws of zero primitives, so those clear
  // stream 0 too. After a failure the binding stays as it was.
  HRESULT hr = Draw(draw, true, 0, D3DFMT_UNKNOWN, pVertexStreamZeroData, VertexStreamZeroStride);
  // The UP calls leave stream 0 unset, as the API does.
  if (SUCCEEDED(hr)) SetStreamSource(0, nullptr, 0, 0);
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  if (!pIndexData || !pVertexStreamZeroData || VertexStreamZeroStride == 0) return D3DERR_INVALIDCALL;
  // The format picks the index width, 2 or 4 bytes, for both the rasteriser and the log, so
  // nothing else may pass.
  if (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  RasterDraw draw;
  draw.primitiveType = PrimitiveType;
  draw.primitiveCount = PrimitiveCount;
  draw.indices = pIndexData;
  draw.indices32 = IndexDataFormat == D3DFMT_INDEX32;
  draw.minVertexIndex = MinVertexIndex;
  draw.numVertices = NumVertices;
  draw.vertices.fvf = fvf_;
  draw.vertices.declaration = declaration_ ? declaration_->elements().data() : nullptr;
  draw.vertices.data[0] = static_cast<const BYTE*>(pVertexStreamZeroData);
  draw.vertices.stride[0] = VertexStreamZeroStride;
  // Indices count from the start of the caller's data, so the vertices below the minimum belong to
  // the size: minimum 4, 6 vertices and stride 20 give 200 bytes.
  draw.vertices.size[0] = (MinVertexIndex + NumVertices) * VertexStreamZeroStride;
  HRESULT hr = Draw(draw, true, 0, IndexDataFormat, pVertexStreamZeroData, VertexStreamZeroStride);
  if (SUCCEEDED(hr)) {
    SetStreamSource(0, nullptr, 0, 0);
    // The indexed call unsets the index buffer as well as stream 0, so a later
    // DrawIndexedPrimitive needs SetIndices again.
    SetIndices(nullptr);
  }
  return hr;
}

}  // namespace d3d9sw
