// The anchor quad drawn by Mesa's llvmpipe through OSMesa, in a child
// process per thread count (llvmpipe reads its thread count once per
// process). Start the children before any other thread exists.
#pragma once

namespace llvmpipe {

// Starts a child drawing with `threads` rasteriser threads (0: llvmpipe's
// default, one per core; 1: the calling thread only). Returns a handle, or
// -1 when OSMesa cannot draw.
int Start(int threads, int width, int height);

// The time one frame took: wall-clock seconds and the processor seconds
// of all the child's threads (negative on failure).
struct FrameTime {
  double seconds = -1.0;
  double cpuSeconds = -1.0;
};

// Draws one frame in child `handle`.
FrameTime DrawFrame(int handle);

}  // namespace llvmpipe
