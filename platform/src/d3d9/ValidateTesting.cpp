/*
 * Answers device validation through a replaceable rule, or D3D_OK when none is set, and counts the
 * checks made until the count is reset.
 */
#include <platform/d3d9_validate_testing.h>

#include <utility>

namespace Platform {
namespace D3D9Testing {

namespace {
ValidateRule g_Rule;
UINT g_nCalls = 0;
}  // namespace

void SetValidateRule(ValidateRule rule) { g_Rule = std::move(rule); }

UINT ValidateDeviceCalls() { return g_nCalls; }

void ResetValidateDeviceCalls() { g_nCalls = 0; }

HRESULT CheckValidateRule(IDirect3DDevice9* device) {
  ++g_nCalls;
  return g_Rule ? g_Rule(device) : D3D_OK;
}

}  // namespace D3D9Testing
}  // namespace Platform
