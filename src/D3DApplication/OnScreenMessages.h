// Timed overlay texts: each fades in, stays, fades out and is removed.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

#include "Font.h"
#include "Timer.h"

struct OnScreenMessage {
  std::string text;
  float start;     // clock time at which it begins
  float duration;  // from start to removal
  D3DXVECTOR2 position;  // where the shadow is drawn
  D3DXCOLOR colour;
  float size;
  int alpha;  // opacity of the last drawing, 0 until drawn
};

class COnScreenMessages {
 public:
  void Add(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float size, float delay,
           float duration);
  // Removes the messages whose time is over and adds the visible ones, each
  // with its shadow, to the text.
  void Draw(CachedText& text);

  float m_fFadeIn = 0.25f;
  float m_fFadeOut = 0.25f;
  float m_fShadowOffsetX = 0.8f;
  float m_fShadowOffsetY = 0.9f;
  CLocalTimer m_Clock;
  std::vector<OnScreenMessage> m_Messages;
};

// The process-wide list, created on first use.
COnScreenMessages* GetOnScreenMessages();
// Deletes the list (process exit); a later use makes a new one.
void DestroyOnScreenMessages();
// Adds the list pointer's start-up row (empty until first use).
void AddOnScreenMessagesRow();
