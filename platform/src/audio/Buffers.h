// The DirectSound buffer objects: secondary buffers (with their 3D
// interface) and the primary buffer (with the listener).
#pragma once

#include "Mixer.h"

#include <atomic>

namespace Platform {
namespace Audio {

// Creates a buffer from a checked description: the primary buffer of the
// device, or a secondary buffer.
HRESULT CreateSecondaryBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer);
HRESULT CreatePrimaryBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer);

}  // namespace Audio
}  // namespace Platform
