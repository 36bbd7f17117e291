// Drawing of the tuning panel: the header and the tree's lines around the
// cursor, through a text sink.
#include "TuningControl.h"

#include <cmath>
#include <cstdlib>

namespace {

// Turns the tuning tree into text lines around the cursor. Branches and leaves draw recursively:
// each call gets a line number and returns the next free one, so nodes agree on positions without
// shared state. A filtered node returns the number it was given, and lines above the window are
// counted but not drawn. LineAt maps a line number to a position, and its CLineWriter takes the
// line's texts through Add, then Finish.
typedef TuningControl::CStyle CStyle;
typedef TuningControl::ITextSink ITextSink;

// One line's texts drawn one after another from its start.
class CLineWriter {
public:
  CLineWriter(ITextSink& sink, const CStyle& style, float x, float y, bool cursor)
      : m_Sink(sink), m_Style(style), m_X(x), m_Y(y), m_Width(0.0f), m_bCursor(cursor) {}

  // AddText returns the width that places the next text. On the cursor's line colours are raised
  // and capped, e.g. 0.8 + 0.5 gives 1, and alpha is forced to 1.
  void Add(const std::string& text, const float colour[4]) {
    float c[4] = {colour[0], colour[1], colour[2], colour[3]};
    if (m_bCursor) {
      for (int i = 0; i < 3; ++i) c[i] = std::fmin(colour[i] + m_Style.m_ActiveAdd[i], 1.0f);
      c[3] = 1.0f;
    }
    m_Width += m_Sink.AddText(text, m_X + m_Width, m_Y, c, m_Style.m_Scale);
  }

  // The rectangle behind the texts, when the background is enabled.
  void Finish() {
    // The width is known only after the last Add, so Finish has to come last.
    if (!m_Style.m_bBackground) return;
    const float mx = m_Style.m_BackgroundDispl[0], my = m_Style.m_BackgroundDispl[1];
    m_Sink.DrawRect(m_X - mx, m_Y - my, m_X + m_Width + mx, m_Y + m_Sink.GetLineHeight() * m_Style.m_Scale + my,
                    m_Style.m_Background);
  }

private:
  ITextSink& m_Sink;
  const CStyle& m_Style;
  float m_X, m_Y, m_Width;
  bool m_bCursor;
};

bool IsShown(const CStyle& style, int line, int cursorLine) {
  return std::abs(line - cursorLine) <= style.m_ShowedLines;
}

// Line numbers only grow during a walk, so once this holds the rest can be skipped; lines above
// the window still have to be counted.
bool IsPastShown(const CStyle& style, int line, int cursorLine) { return line > cursorLine + style.m_ShowedLines; }

CLineWriter LineAt(ITextSink& sink, const CStyle& style, int line, int depth, int cursorLine) {
  const float h = sink.GetLineHeight();
  const float x = std::trunc(depth * style.m_TabShift + style.m_Pos[0]);
  const float y = std::trunc(h * (line - cursorLine) * style.m_Scale + style.m_Pos[1]);
  return CLineWriter(sink, style, x, y, line == cursorLine);
}

// A number formatted like the leaf's values.
std::string ValueText(TuningControl::CDescription* description, float value) {
  TuningControl::CValue formatted(description, value);
  formatted.m_bNamedMode = false;
  return formatted.GetText();
}

// A step exponent of -1 with minimum 0 and no maximum gives a text like "(0.1 [0 - ..])", with
// digits as the leaf formats them.
std::string Details(TuningControl::CLeaf& leaf, bool full) {
  if (!full) return "(..)";
  TuningControl::CDescription* d = &leaf.m_Description;
  std::string text = "(" + ValueText(d, static_cast<float>(std::pow(10.0, d->m_StepExponent)));
  if (d->m_bHasMin || d->m_bHasMax) {
    text += " [" + (d->m_bHasMin ? ValueText(d, d->m_Min) : std::string("..")) + " - " +
            (d->m_bHasMax ? ValueText(d, d->m_Max) : std::string("..")) + "]";
  }
  return text + ")";
}

}  // namespace

void TuningControl::Draw(ITextSink& sink, const CStyle& style) {
  const float h = sink.GetLineHeight();
  // The top shown line is m_ShowedLines above the cursor's, so the header, two higher, leaves one
  // empty line between them.
  const float y = std::trunc(style.m_Pos[1] + (-2 - style.m_ShowedLines) * h * style.m_Scale);
  CLineWriter writer(sink, style, style.m_Pos[0], y, false);
  writer.Add(m_Cursor.m_Path, style.m_Path);
  if (!m_Filter.m_Text.empty()) writer.Add(" (" + m_Filter.m_Text + ")", style.m_Filter);
  writer.Finish();
}

int TuningControl::CBranch::Draw(ITextSink& sink, const CStyle& style, int line, int depth, const std::string& name,
                                 int cursorLine, bool details) {
  if (!PassesFilter()) return line;
  if (IsShown(style, line, cursorLine)) {
    CLineWriter writer = LineAt(sink, style, line, depth, cursorLine);
    writer.Add((IsExpanded() ? "- " : "+ ") + name, style.m_Branches);
    writer.Finish();
  }
  int next = line + 1;
  if (!IsExpanded()) return next;
  for (auto& branch : m_Branches) {
    // The number returned here falls short of the tree's full length, so the result is no line
    // count.
    if (IsPastShown(style, next, cursorLine)) return next;
    next = branch.second.Draw(sink, style, next, depth + 1, branch.first, cursorLine, details);
  }
  for (auto& leaf : m_Leaves) {
    if (IsPastShown(style, next, cursorLine)) return next;
    next = leaf.second.Draw(sink, style, next, depth + 1, leaf.first, cursorLine, details);
  }
  return next;
}

int TuningControl::CLeaf::Draw(ITextSink& sink, const CStyle& style, int line, int depth, const std::string& name,
                               int cursorLine, bool details) {
  if (!PassesFilter()) return line;
  // With the cursor on a vector's element, the vector's own line keeps "(..)".
  const bool full = details && line == cursorLine;
  const bool bDetails = m_Description.m_Type != TYPE_BOOL;
  if (!m_Description.m_bVector) {
    if (IsShown(style, line, cursorLine)) {
      CLineWriter writer = LineAt(sink, style, line, depth, cursorLine);
      writer.Add(name + " = ", style.m_Leaves);
      writer.Add(m_Values[0].GetText(), style.m_Values);
      writer.Add(" ", style.m_Leaves);
      if (bDetails) writer.Add(Details(*this, full), style.m_Details);
      writer.Finish();
    }
    return line + 1;
  }

  if (IsShown(style, line, cursorLine)) {
    CLineWriter writer = LineAt(sink, style, line, depth, cursorLine);
    writer.Add((IsExpanded() ? "- " : "+ ") + name + " ", style.m_Leaves);
    if (bDetails) writer.Add(Details(*this, full), style.m_Details);
    writer.Finish();
  }
  int next = line + 1;
  if (!IsExpanded()) return next;
  for (size_t i = 0; i < m_Values.size(); ++i, ++next) {
    if (IsPastShown(style, next, cursorLine)) return next;
    // An element above the window still takes its number, as continue runs ++next.
    if (!IsShown(style, next, cursorLine)) continue;
    CLineWriter writer = LineAt(sink, style, next, depth + 1, cursorLine);
    writer.Add("[" + std::to_string(i) + "] = ", style.m_Leaves);
    writer.Add(m_Values[i].GetText(), style.m_Values);
    writer.Finish();
  }
  return next;
}
