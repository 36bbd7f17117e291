// Tuning values as colour bytes.
#pragma once

#include <d3d9.h>

// 255 at 1 or more, v x 255 + 0.5 truncated above 0, else 0.
inline BYTE TuningColorByte(float value) {
  if (value >= 1.0f) return 255;
  if (value > 0.0f) return static_cast<BYTE>(static_cast<int>(value * 255.0f + 0.5f));
  return 0;
}
