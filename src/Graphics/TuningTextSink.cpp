/*
 * Passes the tuning panel's text and rectangles on to the cached text and the font, turning float
 * arrays into D3DX types and truncating rectangle edges towards zero.
 */
#include "TuningTextSink.h"

float CTuningTextSink::AddText(const std::string& text, float x, float y, const float colour[4], float scale) {
  return static_cast<float>(m_Text.AddText(text, D3DXVECTOR2(x, y), D3DXCOLOR(colour), scale));
}

void CTuningTextSink::DrawRect(float left, float top, float right, float bottom, const float colour[4]) {
  Font::DrawRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom),
                 D3DXCOLOR(colour));
}

float CTuningTextSink::GetLineHeight() const { return static_cast<float>(m_Font.m_LineHeight); }
