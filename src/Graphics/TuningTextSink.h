// The tuning panel's text sink over a font and its cached text.
#pragma once

#include "Font.h"
#include "TuningControl.h"

class CTuningTextSink : public TuningControl::ITextSink {
 public:
  CTuningTextSink(CachedText& text, Font& font) : m_Text(text), m_Font(font) {}

  float AddText(const std::string& text, float x, float y, const float colour[4], float scale) override;
  // Rectangles are filled at once; the cached texts are drawn later, over them.
  void DrawRect(float left, float top, float right, float bottom, const float colour[4]) override;
  float GetLineHeight() const override;

 private:
  CachedText& m_Text;
  Font& m_Font;
};
