// Starting another program from a full command line.
#pragma once

#include <string>

// Starts the command line's program in a normal window and lets it run on its
// own. False when it could not start; GetLastError tells why.
bool StartProgram(const std::string& commandLine);
