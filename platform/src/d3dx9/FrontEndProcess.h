// A child process for the HLSL front end: glslang runs in a forked copy of
// the program (no exec), so that a crash or a hang of the parser ends the
// child, not the program, and becomes a compile error. The child is started
// at the first compile and serves every compile after it; it is started
// again after a crash or a hang.
#pragma once

#include <string>

namespace D3DXShader {

enum class ChildEnd {
  Finished,    // `answer` holds what the work returned
  Crashed,     // the child died or left without a whole answer
  TimedOut,    // the child ran out of processor or wall-clock time and was ended
  NotStarted,  // no socket or no fork; `answer` says why
};

// What the child does with one request; runs in the child only.
using FrontEndWork = std::string (*)(const std::string& request);

// Hands `request` to the child running `work` (a child running other work
// is ended first) and waits for its answer, at most `maxBytes` (more ends the
// child as a crash). One request at a time: callers of other threads wait.
// The child has the default signal handlers, no core dump, limits of
// processor and wall-clock time per request, no descriptors but the
// standard ones and its socket, and leaves with _exit (no atexit handlers,
// no leak check, no flushing of the parent's buffers) when the program
// closes its end. A child that ended is always reaped before this returns.
ChildEnd CallFrontEnd(FrontEndWork work, const std::string& request, size_t maxBytes, std::string& answer);

}  // namespace D3DXShader
