// Counts the allocations made through the global operator new, and can
// refuse large ones. The program
// that wants the count links CountingNew.cpp, which replaces the operator.
#pragma once

namespace TestSupport {
// Allocations since the program started.
unsigned long long AllocationCount();
// Requests above `bytes` fail (std::bad_alloc, or null for the nothrow
// forms) until the limit is set back to 0 (none).
void SetAllocationLimit(unsigned long long bytes);
}  // namespace TestSupport
