// A randomised self-test of the device-state manager's cache against the
// device, and texts for state dumps.
#pragma once

#include <d3d9.h>

#include <string>

namespace StateConsistency {

// A render-state type of the test's table, by rand().
D3DRENDERSTATETYPE RandomRenderStateType();
// A value valid for the type.
DWORD RandomRenderStateValue(D3DRENDERSTATETYPE type);
DWORD RandomTextureStageStateValue(D3DTEXTURESTAGESTATETYPE type);

// The names of the test's tables; empty for other types.
std::string RenderStateName(D3DRENDERSTATETYPE type);
std::string TextureStageStateName(D3DTEXTURESTAGESTATETYPE type);

}  // namespace StateConsistency

// 1000 passes of 5000 random state sets through the manager, each read back
// from the device; every disagreement is logged. Undo levels are opened and
// closed at random and the ones still open are closed at the end.
void CheckDeviceStateConsistency();
// Runs passes x steps (the full check is 1000 x 5000).
void CheckDeviceStateConsistency(int passes, int steps);

std::string SamplerStateName(D3DSAMPLERSTATETYPE type);
std::string SamplerStateValueText(D3DSAMPLERSTATETYPE type, DWORD value);
std::string TransformName(D3DTRANSFORMSTATETYPE type);
// Four lines of four "%f" numbers, each line ended by a line feed.
std::string MatrixToText(const float matrix[16]);
