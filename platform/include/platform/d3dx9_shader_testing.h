// Test hooks of the HLSL compiler's front-end process (D3DXCompileShader
// and the effects compile their HLSL in a child process of their own).
#pragma once

#include <platform/wintypes.h>

namespace Platform {
namespace D3DXTesting {

enum class FrontEndFault {
  Crash,  // the child gets SIGSEGV
  Block,  // the child waits for ever without using the processor
  Spin,   // the child loops for ever
};

// The front-end child of the next `count` compiles meets that fault instead
// of compiling (count 0 clears).
void FailNextFrontEnd(FrontEndFault fault, UINT count = 1);

// The child's limits: processor seconds and wall-clock milliseconds; a 0
// keeps that limit's default (20 s of processor time, 60 s wall-clock).
void SetFrontEndLimits(UINT cpuSeconds, UINT wallMilliseconds);

}  // namespace D3DXTesting
}  // namespace Platform
