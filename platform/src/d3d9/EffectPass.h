// The effect pass in progress (ID3DXEffect::BeginPass .. EndPass), which the
// device copies into the records of the draws made meanwhile.
#pragma once

#include <platform/d3d9_testing.h>

#include <memory>

namespace d3d9sw {
namespace testing {

// The fields of DrawRecord that name the effect pass; null clears.
void SetEffectPass(std::shared_ptr<const Platform::D3D9Testing::DrawRecord> pass);
std::shared_ptr<const Platform::D3D9Testing::DrawRecord> EffectPass();

}  // namespace testing
}  // namespace d3d9sw
