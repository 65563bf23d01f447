#include "zelmora/platform/recycling_allocator.h"

#include <array>

namespace zelmora::platform {

namespace {

// Under AddressSanitizer every block goes back to ::operator delete at once, so that the
// sanitizer still sees each release and catches a use after it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

constexpr std::size_t kStep = 16;  // the size classes' step, ::operator new's alignment
constexpr std::size_t kClasses = kLargestRecycledBlock / kStep;
constexpr unsigned kSparesPerClass = 64;

static_assert(kLargestRecycledBlock % kStep == 0);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(std::max_align_t));

// A spare block, linked through its own first bytes.
struct Spare {
  Spare* next;
};

// The thread's spare blocks. Trivially destructible and zero at first, so that reaching it
// costs no guard and no call; the blocks are released at the thread's end by ReleaseAtEnd,
// which the first block kept arms.
struct Cache {
  std::array<Spare*, kClasses> heads;
  std::array<unsigned, kClasses> counts;
  bool armed;  // ReleaseAtEnd is registered for this thread
  bool ended;  // the thread's end has released the spares: blocks go straight back now
};
// Initial-exec, as the notification center's records: a few bytes of the static TLS block,
// reached without a call into the dynamic linker.
[[gnu::tls_model("initial-exec")]] thread_local Cache cache;

struct ReleaseAtEnd {
  bool armed = false;
  ~ReleaseAtEnd() {
    Cache& c = cache;
    for (Spare*& head : c.heads) {
      while (head) {
        Spare* const spare = head;
        head = spare->next;
        ::operator delete(spare);
      }
    }
    c.counts = {};
    // Objects released later in the thread's end (by other thread-local or static
    // destructors) give their blocks straight back.
    c.ended = true;
  }
};
thread_local ReleaseAtEnd releaseAtEnd;

// The size class of 1 to kLargestRecycledBlock bytes.
std::size_t classOf(std::size_t bytes) noexcept {
  return bytes == 0 ? 0 : (bytes - 1) / kStep;
}

}  // namespace

void* allocateRecycled(std::size_t bytes) {
  if (bytes > kLargestRecycledBlock) return ::operator new(bytes);
  const std::size_t k = classOf(bytes);
  Cache& c = cache;
  if (Spare* const spare = c.heads[k]) {
    c.heads[k] = spare->next;
    --c.counts[k];
    return spare;
  }
  return ::operator new((k + 1) * kStep);
}

void deallocateRecycled(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes > kLargestRecycledBlock) {
    ::operator delete(block);
    return;
  }
  const std::size_t k = classOf(bytes);
  Cache& c = cache;
  if (!kKeepBlocks || c.ended || c.counts[k] == kSparesPerClass) {
    ::operator delete(block);
    return;
  }
  if (!c.armed) {
    c.armed = true;
    releaseAtEnd.armed = true;  // registers its destructor for this thread
  }
  auto* const spare = ::new (block) Spare{c.heads[k]};
  c.heads[k] = spare;
  ++c.counts[k];
}

}  // namespace zelmora::platform
