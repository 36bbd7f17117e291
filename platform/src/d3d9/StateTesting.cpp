/*
 * Passes a render state value through a replaceable rule, which may change it; with no rule set,
 * the value comes back unchanged.
 */
#include <platform/d3d9_state_testing.h>

#include <utility>

namespace Platform {
namespace D3D9Testing {

namespace {
RenderStateRule g_Rule;
}  // namespace

void SetRenderStateRule(RenderStateRule rule) { g_Rule = std::move(rule); }

DWORD ApplyRenderStateRule(D3DRENDERSTATETYPE state, DWORD value, DWORD current) {
  return g_Rule ? g_Rule(state, value, current) : value;
}

}  // namespace D3D9Testing
}  // namespace Platform
