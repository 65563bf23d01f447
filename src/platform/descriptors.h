// Standard descriptors. A program started with 0, 1 or 2 closed would hand those numbers to
// the first descriptors the library opens (the run loop's event descriptors, say), and every
// later write to standard error would land in them.
#pragma once

namespace zelmora::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that none of them can
// become one of the library's own. Done once per process (a forked child counts as a process
// of its own), on the first call; safe from any thread. Call it before the library first
// opens a descriptor.
void reserveStandardDescriptors() noexcept;

}  // namespace zelmora::platform
