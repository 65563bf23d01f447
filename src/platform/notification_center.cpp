#include "zelmora/platform/notification_center.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "pointer_text.h"

namespace zelmora::platform {

constinit const Notification::Nulls Notification::kNone;

Notification::Notification(Text name, std::shared_ptr<Object> object,
                           std::shared_ptr<const Dictionary> userInfo) {
  ::new (&owned_) Owned{std::move(name), std::move(object), std::move(userInfo)};
  adopt();
}

Notification::Notification(const Notification& other) : Object(other) {
  ::new (&owned_) Owned{*other.name_, other.object(), *other.userInfo_};
  adopt();
}

Notification& Notification::operator=(const Notification& other) {
  if (this == &other) return *this;
  Object::operator=(other);
  // Through a copy: other may be an observer's view of what this very object refers to.
  Owned copy{*other.name_, other.object(), *other.userInfo_};
  if (state_.load(std::memory_order_relaxed) == kOwned)
    owned_ = std::move(copy);
  else
    ::new (&owned_) Owned(std::move(copy));
  adopt();
  return *this;
}

void Notification::adopt() noexcept {
  name_ = &owned_.name;
  object_ = &owned_.object;
  derived_ = nullptr;
  userInfo_ = &owned_.userInfo;
  state_.store(kOwned, std::memory_order_relaxed);
}

void Notification::release() noexcept {
  std::destroy_at(&owned_);
}

const std::shared_ptr<Object>& Notification::sharedDerived() const noexcept {
  unsigned char state = state_.load(std::memory_order_acquire);
  // Once, whichever thread asks first: an observer may hand the notification to others.
  if (state == kBorrowed &&
      state_.compare_exchange_strong(state, kMaking, std::memory_order_acquire)) {
    ::new (&owned_) Owned{};
    derived_->share(object_, owned_.object);
    state_.store(kOwned, std::memory_order_release);
    state_.notify_all();
    return owned_.object;
  }
  for (; state != kOwned; state = state_.load(std::memory_order_acquire))
    state_.wait(state, std::memory_order_acquire);
  return owned_.object;
}

std::string Notification::description() const {
  std::string text;
  text.reserve(256);  // an update's, with a coordinate and its source, takes about 200
  appendDescription(text);
  return text;
}

void Notification::appendDescription(std::string& text) const {
  const std::string_view name = name_->isNull() ? std::string_view("(null)") : name_->view();
  text += "<Notification: ";
  appendPointerText(text, this);
  text += "> {name = ";
  text += name;
  text += "; object = ";
  appendDescribed(text, object().get());
  text += "; userInfo = ";
  appendDescribed(text, userInfo_->get());
  text += '}';
}

// --- Reading without locks ---
//
// Posts read the observer list through a plain atomic pointer. A list that a writer replaces
// is freed only once no post can still be reading it, which the posts tell by epochs: each
// thread has a reader record, and a post announces in it the global epoch when it begins and
// clears it when it ends (nested posts on the thread keep the outermost announcement). A
// writer swaps in the new list, then moves the global epoch on to E: a post that announced
// E or later read the global epoch after the swap, so it can only have loaded the new list.
// The replaced list is freed when every reader record is clear or at E or later.
//
// Announcing is a store to the thread's own record, and the records live on cache lines of
// their own, so posts on many threads share only lines that they read. The store must be
// ordered before the post's load of the list (and a post's final clearing before its look at
// what waits to be freed), which takes a full fence, on x86 a locked instruction costing as
// much as the rest of a post. Where the kernel offers it, the writers pay for that instead:
// membarrier() runs a full fence on every thread of the process that is running at that
// moment, so a writer that calls it after the swap and before reading the records orders
// every post against itself; the posts then need only keep the compiler from reordering.

namespace {

struct alignas(64) Reader {
  std::atomic<std::uint64_t> epoch{0};  // 0: not in a post
  std::atomic<bool> claimed{true};
  Reader* next = nullptr;  // fixed once the record is in the registry
};

// Every record ever made. Records are never freed: a thread that ends gives its record back
// for the next thread to claim.
std::atomic<Reader*> readers{nullptr};
std::atomic<std::uint64_t> globalEpoch{1};

struct ThisThread {
  Reader* reader = nullptr;
  bool fenced = false;  // writersFence(), kept beside the record for the posts
  bool ended = false;   // the thread's end has given its record back
};
// Initial-exec: posts find the record without a call into the dynamic linker. It is a few
// bytes of the static TLS block, which glibc keeps room for even when the library is loaded
// with dlopen().
[[gnu::tls_model("initial-exec")]] thread_local ThisThread thisThread;

// Gives the thread's record back when the thread ends.
struct GiveBack {
  bool armed = false;
  ~GiveBack() {
    ThisThread& t = thisThread;
    if (t.reader) t.reader->claimed.store(false, std::memory_order_release);
    t.reader = nullptr;
    t.ended = true;
  }
};
thread_local GiveBack giveBack;

Reader* claimReader() {
  for (Reader* r = readers.load(std::memory_order_acquire); r; r = r->next) {
    bool unclaimed = false;
    if (!r->claimed.load(std::memory_order_relaxed) &&
        r->claimed.compare_exchange_strong(unclaimed, true, std::memory_order_acquire))
      return r;
  }
  auto* r = new Reader;
  Reader* head = readers.load(std::memory_order_relaxed);
  do {
    r->next = head;
  } while (!readers.compare_exchange_weak(head, r, std::memory_order_release,
                                          std::memory_order_relaxed));
  return r;
}

// Whether writers fence the posts through membarrier(); decided once, on first use. The
// posts find the decision in their thread's record.
bool writersFence() noexcept {
  static const bool registered = [] {
    const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return registered;
}

// The thread's first post claims a record; kept out of the posts, which it would slow.
[[gnu::noinline]] Reader& thisReader() {
  ThisThread& t = thisThread;
  t.fenced = writersFence();
  t.reader = claimReader();
  // Past its end (a post from a static destructor, say) a thread keeps the record.
  if (!t.ended) giveBack.armed = true;
  return *t.reader;
}

// Orders a post's store to its record before its next load of shared state.
[[gnu::always_inline]] inline void orderStoreBeforeLoad(std::atomic<std::uint64_t>& epoch,
                                                        std::uint64_t value, bool fenced) noexcept {
  if (fenced) [[likely]] {
    epoch.store(value, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    epoch.store(value, std::memory_order_seq_cst);
  }
}

// The writer's half: every post running now passes a full fence before this returns.
void fencePosts() noexcept {
  if (!writersFence() || ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  // The registration is the process's; should it ever be lost, register again. Going on
  // without the fence could free a list that a post is about to read.
  if (::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0 ||
      ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
    std::abort();
}

// The earliest epoch announced by a running post, or the largest value when none runs.
std::uint64_t oldestAnnounced() {
  std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
  for (Reader* r = readers.load(std::memory_order_acquire); r; r = r->next) {
    const std::uint64_t e = r->epoch.load(std::memory_order_seq_cst);
    if (e != 0) oldest = std::min(oldest, e);
  }
  return oldest;
}

}  // namespace

struct NotificationCenter::Observation {
  Observation(ObserverId i, Text n, const Object* a, std::weak_ptr<const Object> o, Handler h)
      : id(i), name(std::move(n)), address(a), owner(std::move(o)), handler(std::move(h)) {}

  const ObserverId id;
  const Text name;
  const Object* const address;  // null: any sender
  const std::weak_ptr<const Object> owner;
  const Handler handler;
  std::atomic<bool> active{true};
};

// The observations of one moment, in order, in one block with its header: a post reaches the
// first of them with one dependent load less than through a vector's separate array.
struct alignas(std::shared_ptr<void>) NotificationCenter::List {
  using Entry = std::shared_ptr<Observation>;

  // A list of first's entries followed by second's.
  static List* make(std::span<const Entry> first, std::span<const Entry> second = {}) {
    const std::size_t n = first.size() + second.size();
    auto* list = ::new (::operator new(sizeof(List) + n * sizeof(Entry))) List;
    Entry* at = list->entries();
    for (const Entry& e : first) ::new (at++) Entry(e);
    for (const Entry& e : second) ::new (at++) Entry(e);
    list->size_ = n;
    return list;
  }
  ~List() { std::destroy_n(entries(), size_); }
  static void operator delete(void* block) { ::operator delete(block); }

  std::span<const Entry> observations() const noexcept { return {entries(), size_}; }

 private:
  List() = default;
  Entry* entries() noexcept { return reinterpret_cast<Entry*>(this + 1); }
  const Entry* entries() const noexcept { return reinterpret_cast<const Entry*>(this + 1); }

  std::size_t size_ = 0;
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may still post while static objects are torn down.
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::NotificationCenter() : observers_(List::make({})) {}

NotificationCenter::~NotificationCenter() {
  for (const Retired& r : retired_) delete r.list;
  delete observers_.load(std::memory_order_relaxed);
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const Text& name,
                                                               const Object* sender,
                                                               Handler handler) {
  std::weak_ptr<const Object> owner;
  if (sender) {
    owner = sender->weak_from_this();
    if (owner.expired())
      throw std::logic_error(
          "NotificationCenter::addObserver: the sender is not owned by a std::shared_ptr");
  }
  return add(name, sender, std::move(owner), std::move(handler));
}

NotificationCenter::ObserverId NotificationCenter::addObserver(
    const Text& name, const std::shared_ptr<const Object>& sender, Handler handler) {
  return add(name, sender.get(), sender, std::move(handler));
}

NotificationCenter::ObserverId NotificationCenter::add(const Text& name, const Object* address,
                                                       std::weak_ptr<const Object> owner,
                                                       Handler handler) {
  std::unique_lock lock(mutex_);
  const ObserverId id = nextId_++;
  const auto added =
      std::make_shared<Observation>(id, name, address, std::move(owner), std::move(handler));
  publish(List::make(observers_.load(std::memory_order_relaxed)->observations(), {&added, 1}),
          lock);
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::unique_lock lock(mutex_);
  const auto current = observers_.load(std::memory_order_relaxed)->observations();
  auto it =
      std::find_if(current.begin(), current.end(), [id](const auto& o) { return o->id == id; });
  if (it == current.end()) return;
  const auto at = static_cast<std::size_t>(it - current.begin());
  const List* fresh = List::make(current.first(at), current.subspan(at + 1));
  (*it)->active.store(false, std::memory_order_release);
  publish(fresh, lock);
}

void NotificationCenter::publish(const List* fresh, std::unique_lock<std::mutex>& lock) {
  retired_.reserve(retired_.size() + 1);  // nothing may fail once the lists are swapped
  const List* old = observers_.exchange(fresh, std::memory_order_seq_cst);
  const std::uint64_t epoch = globalEpoch.fetch_add(1, std::memory_order_seq_cst) + 1;
  retired_.push_back({old, epoch});
  pendingEpoch_.store(epoch, std::memory_order_seq_cst);
  fencePosts();
  freeUnread(lock);
}

void NotificationCenter::freeUnread(std::unique_lock<std::mutex>& lock) noexcept {
  std::vector<const List*> freeable;
  try {
    freeable = collect();
  } catch (const std::bad_alloc&) {
    return;  // the lists wait for the next writer
  }
  lock.unlock();
  // Outside the lock: a handler's destructor may well add or remove observers.
  for (const List* list : freeable) delete list;
}

std::vector<const NotificationCenter::List*> NotificationCenter::collect() {
  std::vector<const List*> freeable;
  freeable.reserve(retired_.size());
  const std::uint64_t oldest = oldestAnnounced();
  std::uint64_t pending = 0;
  std::erase_if(retired_, [&](const Retired& r) {
    if (r.epoch <= oldest) {
      freeable.push_back(r.list);
      return true;
    }
    pending = std::max(pending, r.epoch);
    return false;
  });
  pendingEpoch_.store(pending, std::memory_order_seq_cst);
  return freeable;
}

void NotificationCenter::reclaim() noexcept {
  std::unique_lock lock(mutex_);
  freeUnread(lock);
}

void NotificationCenter::deliver(const Notification& notification) {
  ThisThread& t = thisThread;
  Reader* reader = t.reader;
  if (!reader) [[unlikely]]
    reader = &thisReader();
  // Ends the post however it ends, an observer's exception included.
  struct Session {
    NotificationCenter& center;
    Reader* outermost;  // the thread's record, when no other post runs on the thread
    bool fenced;
    std::uint64_t announced;
    ~Session() {
      if (!outermost) [[unlikely]]
        return;
      orderStoreBeforeLoad(outermost->epoch, 0, fenced);
      // A list retired while this post ran may have waited for it alone.
      if (center.pendingEpoch_.load(std::memory_order_seq_cst) > announced) [[unlikely]]
        center.reclaim();
    }
  } session{*this, nullptr, t.fenced, 0};
  // The record announces an epoch while a post of the thread runs, which a nested post
  // keeps: a test of the record, where a count of the posts would make each post wait for
  // the previous one's store to it.
  if (reader->epoch.load(std::memory_order_relaxed) == 0) [[likely]] {
    session.outermost = reader;
    session.announced = globalEpoch.load(std::memory_order_acquire);
    orderStoreBeforeLoad(reader->epoch, session.announced, session.fenced);
  }
  const List& list = *observers_.load(std::memory_order_seq_cst);

  const Text& name = notification.name();
  for (const auto& o : list.observations()) {
    if (!o->active.load(std::memory_order_acquire)) continue;
    if (!o->name.isNull() && !(o->name == name)) continue;
    if (o->address && !notification.isFrom(o->address, o->owner)) continue;
    o->handler(notification);
  }
}

}  // namespace zelmora::platform
