// Counts every allocation of a test binary, so that a test can show that a path allocates
// nothing. The count comes from replacing the global operator new, which a program may do only
// once: a binary that wants it compiles tests/support/allocation_count.cpp among its SOURCES
// (it is not part of the shared support library, which every test links).
#pragma once

namespace zelmora::test {

// Allocations by operator new since the binary started, from every thread.
long allocationCount() noexcept;

}  // namespace zelmora::test
