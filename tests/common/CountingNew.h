// Counts the allocations made through the global operator new. The program
// that wants the count links CountingNew.cpp, which replaces the operator.
#pragma once

namespace TestSupport {
// Allocations since the program started.
unsigned long long AllocationCount();
}  // namespace TestSupport
