// Small text helpers shared by the subsystems.
#pragma once

#include <string>

// Whether `part` occurs anywhere in `text`.
inline bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
