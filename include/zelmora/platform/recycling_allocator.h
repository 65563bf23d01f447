/// \file
/// RecyclingAllocator: memory for small objects that are made and released at a high rate, a
/// new object for every position fix say, kept for reuse by the thread that releases it. Give
/// it to std::allocate_shared: the object and its reference counts then take one block that
/// comes from the releasing thread's spare blocks, without a call into the general allocator.
///
/// Only memory is reused, never an object: each allocate_shared still makes a new object, and
/// a std::weak_ptr to one that is gone stays expired (its block is not given back while a
/// weak reference holds it).
#pragma once

#include <cstddef>
#include <new>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// The largest block, in bytes, that is kept for reuse: 256. Larger requests go to
/// `operator new` and back to `operator delete`.
inline constexpr std::size_t kLargestRecycledBlock = 256;

/// A block of at least `bytes` bytes (1 to kLargestRecycledBlock; more is passed on to
/// `operator new`), aligned as `operator new` aligns (alignof(std::max_align_t)). It is one of
/// the calling thread's spare blocks when it has one of that size class (16-byte steps), else
/// new. Throws std::bad_alloc like `operator new`. Safe from any thread.
ZELMORA_EXPORT void* allocateRecycled(std::size_t bytes);
/// Gives back a block from allocateRecycled() of that same `bytes`, on any thread: the thread
/// keeps it for its own next allocateRecycled() of the size class, up to 64 spare blocks a
/// class, and releases the rest to `operator delete`, as it releases all of them when it ends.
/// Null is ignored. With AddressSanitizer, blocks are not kept, so that a use after release
/// is still caught.
ZELMORA_EXPORT void deallocateRecycled(void* block, std::size_t bytes) noexcept;

/// A standard allocator over allocateRecycled(), for std::allocate_shared (and any container
/// of small nodes). Stateless: every instance can release what any other allocated. T must
/// not need more alignment than alignof(std::max_align_t).
template <typename T>
class RecyclingAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t),
                "RecyclingAllocator: blocks are aligned only as ::operator new aligns them");

 public:
  /// The type of the objects allocated.
  using value_type = T;

  /// An allocator; all are alike.
  RecyclingAllocator() noexcept = default;
  /// The allocator for T made from one for U, as std::allocate_shared rebinds it to its own
  /// block type; implicit, as the standard's allocator requirements ask.
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: rebinding converts

  /// Room for n objects of T; a request of more than kLargestRecycledBlock bytes is a plain
  /// `operator new`. Throws std::bad_alloc when the size overflows or memory runs out.
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateRecycled(n * sizeof(T)));
  }
  /// Gives back what allocate(n) answered, with the same n.
  void deallocate(T* p, std::size_t n) noexcept { deallocateRecycled(p, n * sizeof(T)); }

  /// Always true: any instance releases what any other allocated.
  template <typename U>
  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace zelmora::platform
