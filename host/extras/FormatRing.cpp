/*
 * Hands out formatted text from a fixed set of buffers used in turn, so callers free nothing. The
 * buffer is picked before the ring advances.
 */
#include "FormatRing.h"

#include <windows.h>

#include <cstdarg>

FormatRing::FormatRing() : m_Count(kBuffers), m_Position(0) {
  for (char*& buffer : m_Buffers) {
    buffer = new char[kBufferSize];
    buffer[0] = '\0';
  }
}

FormatRing::~FormatRing() {
  for (char* buffer : m_Buffers) delete[] buffer;
}

int FormatRing::Advance() {
  // From position 9 this returns 10, while m_Position itself wraps to 0.
  const int next = ++m_Position;
  if (m_Position >= m_Count) m_Position = 0;
  return next;
}

FormatRing& FormatRing::Instance() {
  static FormatRing ring;
  return ring;
}

char* FormatTemp(const char* format, ...) {
  FormatRing& ring = FormatRing::Instance();
  char* buffer = ring.Current();
  ring.Advance();
  va_list args;
  va_start(args, format);
  _vsnprintf(buffer, FormatRing::kLimit, format, args);
  va_end(args);
  // A cut text comes back without its terminator.
  buffer[FormatRing::kLimit] = '\0';
  return buffer;
}
