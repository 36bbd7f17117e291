/*
 * Keeps a lazily created list of messages stamped with a start time from its own clock, and on
 * each draw turns their age into opacity.
 */
#include "OnScreenMessages.h"

#include "StartupGlobals.h"

namespace {
COnScreenMessages* g_pOnScreenMessages = nullptr;
}  // namespace

COnScreenMessages* GetOnScreenMessages() {
  if (!g_pOnScreenMessages) g_pOnScreenMessages = new COnScreenMessages();
  return g_pOnScreenMessages;
}

void DestroyOnScreenMessages() {
  delete g_pOnScreenMessages;
  g_pOnScreenMessages = nullptr;
}

void AddOnScreenMessagesRow() { Startup::AddRow(Startup::OnScreenMessagesPointer, nullptr, DestroyOnScreenMessages); }

void COnScreenMessages::Add(const std::string& text, const D3DXVECTOR2& position, const D3DXCOLOR& colour, float size,
                            float delay, float duration) {
  const float start = static_cast<float>(m_Clock.GetTime()) + delay;
  m_Messages.push_back(OnScreenMessage{text, start, duration, position, colour, size, 0});
}

void COnScreenMessages::Draw(CachedText& text) {
  const float now = static_cast<float>(m_Clock.GetTime());
  // The index stays put after an erase, because the next message has moved into that place.
  for (size_t i = 0; i < m_Messages.size();) {
    if (m_Messages[i].duration < now - m_Messages[i].start) {
      m_Messages.erase(m_Messages.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  for (OnScreenMessage& message : m_Messages) {
    const float t = now - message.start;
    if (!(t > 0.0f && t < message.duration)) continue;
    float a = message.colour.a;
    // With a fade of 0.25, a message of alpha 1 aged 0.125 gets 0.5. One shorter than both fades
    // together is scaled by both factors where they overlap.
    if (t < m_fFadeIn) a = a * t / m_fFadeIn;
    if (t > message.duration - m_fFadeOut) a = a * (message.duration - t) / m_fFadeOut;
    message.alpha = static_cast<int>(a * 255.0f);
    const D3DXCOLOR& c = message.colour;
    // The shadow is added first so that the text, shifted up and left, lies over it.
    text.AddText(message.text, message.position, D3DXCOLOR(0.0f, 0.0f, 0.0f, a), message.size);
    text.AddText(message.text, message.position - D3DXVECTOR2(m_fShadowOffsetX, m_fShadowOffsetY),
                 D3DXCOLOR(c.r, c.g, c.b, a), message.size);
  }
}
