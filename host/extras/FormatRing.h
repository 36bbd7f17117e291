// Formatting into a process-wide ring of ten buffers: a result stays valid
// until nine more calls have been made. Meant for one thread.
#pragma once

class FormatRing {
public:
  enum { kBuffers = 10, kBufferSize = 15000, kLimit = 14997 };

  FormatRing();
  ~FormatRing();
  FormatRing(const FormatRing&) = delete;
  FormatRing& operator=(const FormatRing&) = delete;

  char* Current() { return m_Buffers[m_Position]; }
  // Moves on by one, back to 0 after the last buffer; the new position
  // before the wrap.
  int Advance();

  static FormatRing& Instance();

private:
  char* m_Buffers[kBuffers];
  int m_Count;
  int m_Position;
};

// The formatted text, cut to FormatRing::kLimit characters, in the ring's
// next buffer.
char* FormatTemp(const char* format, ...);
