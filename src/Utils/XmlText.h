// Text handed to TinyXML.
#pragma once

#include <cstddef>
#include <string>

// TinyXML steps over a UTF-8 character's whole length without looking for the
// end of the text, so a character cut short by the end (or by a NUL) makes it
// read on past the text. The text returned ends before the first NUL, and a
// character cut short at its end is dropped.
std::string XmlText(const char* data, size_t size);
