/// \file
/// Notifications and the process-wide notification center.
///
/// A post reaches, synchronously and on the posting thread, every observer registered for its
/// name (or for every name) whose sender filter is absent or is the posted object. The center is
/// safe to use from any thread and re-entrant: an observer may post, add or remove observers
/// while a post runs. A post sees the observers registered when it began, minus those removed
/// since; an observer added during a post is first called by the next post.
///
/// Posting takes no lock and changes no shared reference count: posts on many threads at once
/// only read what they share. Adding and removing observers take a lock and copy the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// What a post carries to its observers: a name, the object it is about and a dictionary of
/// details, each of which may be null.
class ZELMORA_EXPORT Notification final : public Object {
 public:
  /// A notification to post with post(const Notification&). A null name is received only by
  /// observers of every name; object and userInfo may be null.
  Notification(Text name, std::shared_ptr<Object> object,
               std::shared_ptr<const Dictionary> userInfo = nullptr);
  /// A copy owns its name, object and userInfo (sharing the original's object and userInfo),
  /// also when the original only referred to the poster's. It is a new object, as every Object
  /// copy is: the way for an observer to keep the notification of a post beyond its call.
  Notification(const Notification& other);
  /// Makes this a copy of other's name, object and userInfo, owning them as a copy does.
  Notification& operator=(const Notification& other);
  /// Releases the name, object and userInfo.
  ~Notification() override {
    // A post's notification owns nothing, and takes no call to end.
    if (state_.load(std::memory_order_relaxed) == kOwned) release();
  }

  /// The name that observers are matched by (by content); may be the null text.
  const Text& name() const noexcept { return *name_; }
  /// The object posted with the name, the one a sender filter compares; may be null.
  const std::shared_ptr<Object>& object() const noexcept {
    return derived_ ? sharedDerived() : *static_cast<const std::shared_ptr<Object>*>(object_);
  }
  /// The details posted with it; may be null.
  const std::shared_ptr<const Dictionary>& userInfo() const noexcept { return *userInfo_; }

  /// "<Notification: 0x…> {name = …; object = …; userInfo = …}", with the object's and the
  /// dictionary's description(), and (null) for whichever is null, the name included.
  std::string description() const override;
  /// Appends description()'s text to out, its parts written there in place.
  void appendDescription(std::string& out) const override;

 private:
  friend class NotificationCenter;

  // What a notification owns: a copy's name, object and details, or only the object of a
  // post of a derived class's pointer, once an observer asks for it.
  struct Owned {
    Text name;
    std::shared_ptr<Object> object;
    std::shared_ptr<const Dictionary> userInfo;
  };
  // The null name and pointers of a post that gives none, never destroyed: posts may run
  // while static objects are torn down.
  union Nulls {
    constexpr Nulls() : owned() {}
    ~Nulls() {}
    Owned owned;
  };
  static const Nulls kNone;

  // How a notification reads a poster's std::shared_ptr<T> of a class derived from Object,
  // which it refers to without converting it: a conversion would be a new shared reference.
  struct Derived {
    // Stores a shared reference to the posted object in `into`.
    void (*share)(const void* posted, std::shared_ptr<Object>& into) noexcept;
    // Whether the posted pointer points to `address` and shares `owner`'s ownership.
    bool (*is)(const void* posted, const Object* address,
               const std::weak_ptr<const Object>& owner) noexcept;
  };
  template <typename T>
  static void shareAs(const void* posted, std::shared_ptr<Object>& into) noexcept {
    into = *static_cast<const std::shared_ptr<T>*>(posted);
  }
  template <typename T>
  static bool isAs(const void* posted, const Object* address,
                   const std::weak_ptr<const Object>& owner) noexcept {
    return is(*static_cast<const std::shared_ptr<T>*>(posted), address, owner);
  }
  template <typename T>
  static constexpr Derived derived{&shareAs<T>, &isAs<T>};

  template <typename T>
  static bool is(const std::shared_ptr<T>& object, const Object* address,
                 const std::weak_ptr<const Object>& owner) noexcept {
    // Ownership, not the address alone: the owner of a dead sender stays distinct from every
    // live object's, even one allocated at the same address.
    return static_cast<const Object*>(object.get()) == address && !owner.owner_before(object) &&
           !object.owner_before(owner);
  }

  // The notification of one post, referring to the poster's name and pointers instead of
  // sharing them: a post then changes no reference count.
  struct Borrowed {};
  Notification(Borrowed, const Text& name, const std::shared_ptr<Object>& object,
               const std::shared_ptr<const Dictionary>& userInfo) noexcept
      : name_(&name), object_(&object), userInfo_(&userInfo) {}
  template <typename T>
  Notification(Borrowed, const Text& name, const std::shared_ptr<T>& object,
               const std::shared_ptr<const Dictionary>& userInfo) noexcept
      : name_(&name), object_(&object), derived_(&derived<T>), userInfo_(&userInfo) {}

  // A derived post's object as a std::shared_ptr<Object>, made on the first call only.
  const std::shared_ptr<Object>& sharedDerived() const noexcept;
  // Ends owned_.
  void release() noexcept;
  // Makes the pointers refer to owned_, just made.
  void adopt() noexcept;
  // Whether the object is the one at `address` that `owner` owns (a sender filter).
  bool isFrom(const Object* address, const std::weak_ptr<const Object>& owner) const noexcept {
    if (derived_) return derived_->is(object_, address, owner);
    return is(*static_cast<const std::shared_ptr<Object>*>(object_), address, owner);
  }

  // owned_ is made only by a copy and by a derived post's object(): a post's notification
  // neither builds nor destroys it.
  static constexpr unsigned char kBorrowed = 0, kMaking = 1, kOwned = 2;
  union {
    mutable Owned owned_;
  };
  const Text* name_;  // owned_'s name, or the poster's
  // A std::shared_ptr<Object> (owned_'s object, or the poster's), or with derived_ the
  // poster's std::shared_ptr of a derived class.
  const void* object_;
  const Derived* derived_ = nullptr;
  const std::shared_ptr<const Dictionary>* userInfo_;
  // kOwned once owned_ is made; kMaking while a derived post's object() makes it.
  mutable std::atomic<unsigned char> state_{kBorrowed};
};

/// A class derived from Object (not Object itself, nor a const one), whose std::shared_ptr
/// NotificationCenter::post() takes as it is.
template <typename T>
concept DerivedObject = std::is_convertible_v<T*, Object*> && !std::is_same_v<T, Object>;

/// Delivers posts to the observers registered for them; see the file's description.
/// Everything but the destructor is safe from any thread at once, and from inside an
/// observer.
class ZELMORA_EXPORT NotificationCenter {
 public:
  /// What an observer runs for each post it receives, on the posting thread. The
  /// notification lives only for the call: copy it to keep it. An exception that the handler
  /// throws leaves post() and reaches the poster; the observers after it in that post are not
  /// called, and the center stays usable.
  using Handler = std::function<void(const Notification&)>;
  /// Identifies one observation for removeObserver(): from 1 up, in the order observers are
  /// added, never 0 and never reused by a center, so 0 can stand for none.
  using ObserverId = std::uint64_t;

  /// The one center of the process, made on first use (safely, whichever thread asks first).
  /// It is never destroyed, so that observers may still post while static objects are torn
  /// down.
  static NotificationCenter& defaultCenter();

  /// A center with no observers, of its own (a test, a subsystem's private traffic); the
  /// library posts on defaultCenter().
  NotificationCenter();
  /// Destroys the handlers still registered. No post may be running on the center, on any
  /// thread, nor may an observer be added or removed while it runs.
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  /// Registers handler for posts of `name` (every name when null) whose object is `sender`
  /// (any object when null). Names are matched by content (an equal text built elsewhere
  /// matches); a post of the null name reaches only observers of every name. The sender is
  /// matched by identity and ownership: the posted pointer must point to it and share its
  /// owner, so an object that a later allocation puts at a dead sender's address never passes
  /// the filter, and an observation of a sender that is gone receives nothing more. The
  /// sender is not kept alive. A sender given by plain pointer must be owned by a
  /// std::shared_ptr (std::logic_error otherwise, and nothing is registered). Observers of a
  /// post are called in the order they were added. The handler must not be empty (a post
  /// calling it would throw std::bad_function_call). The answer identifies the observation
  /// for removeObserver().
  ObserverId addObserver(const Text& name, const Object* sender, Handler handler);
  /// As the other addObserver(), with the sender and its owner given by a shared pointer,
  /// which is not kept (only a weak reference to its owner is).
  ObserverId addObserver(const Text& name, const std::shared_ptr<const Object>& sender,
                         Handler handler);

  /// Ends an observation: no delivery to it begins after this returns (a delivery already
  /// running on another thread may still finish). Unknown or already removed ids are ignored.
  /// An observer may remove itself, or an observer later in the same post, which is then
  /// not called. The handler is destroyed once no post that began before the removal is
  /// still running: by the remover, by a later adder or remover, or by the last such post as
  /// it ends, and outside the center's lock, so that its destructor may add and remove
  /// observers.
  void removeObserver(ObserverId id);

  /// Posts a notification of `name` about `object` with the details userInfo (each may be
  /// null, and the pointers are null when left out), and returns once every observer it
  /// reaches has run. The name and both pointers are referred to, not copied, while the post
  /// runs, so that a post changes no reference count: they must stay as they are until it
  /// returns, as a temporary does (an observer that resets the pointer the poster passed
  /// changes what the later observers receive). The observers receive a notification that
  /// lives for the post alone.
  void post(
      const Text& name, const std::shared_ptr<Object>& object = Notification::kNone.owned.object,
      const std::shared_ptr<const Dictionary>& userInfo = Notification::kNone.owned.userInfo) {
    deliver(Notification(Notification::Borrowed{}, name, object, userInfo));
  }
  /// As the other post(), for a pointer to a class derived from Object: the post refers to
  /// the poster's pointer as it is, where a conversion to std::shared_ptr<Object> would be a
  /// new shared reference (two reference-count changes per post). The sender filter compares
  /// the same address and owner as it would after the conversion; an observer that asks for
  /// the notification's object() shares the object from then on, until the post returns.
  template <DerivedObject T>
  void post(
      const Text& name, const std::shared_ptr<T>& object,
      const std::shared_ptr<const Dictionary>& userInfo = Notification::kNone.owned.userInfo) {
    deliver(Notification(Notification::Borrowed{}, name, object, userInfo));
  }
  /// Posts that very notification: observers receive a reference to it.
  void post(const Notification& notification) { deliver(notification); }

 private:
  struct Observation;
  struct List;
  struct Retired {
    const List* list;
    std::uint64_t epoch;  // readers that announced this epoch or a later one never saw it
  };

  ObserverId add(const Text& name, const Object* address, std::weak_ptr<const Object> owner,
                 Handler handler);
  // Replaces the list and frees what no post can still be reading; called with mutex_ held,
  // which it releases.
  void publish(const List* fresh, std::unique_lock<std::mutex>& lock);
  // Frees the retired lists that no post can still be reading, releasing the lock first.
  void freeUnread(std::unique_lock<std::mutex>& lock) noexcept;
  std::vector<const List*> collect();
  void reclaim() noexcept;
  // Every post's body; the posts are inline, so that building the notification of a post
  // takes no call of its own.
  void deliver(const Notification& notification);

  std::atomic<const List*> observers_;
  // The latest epoch of a list waiting to be freed, 0 for none: a post that announced an
  // earlier epoch may have been what kept it, so it tries to free it when it ends.
  std::atomic<std::uint64_t> pendingEpoch_{0};
  std::mutex mutex_;  // for the writers: addObserver, removeObserver
  std::vector<Retired> retired_;
  ObserverId nextId_ = 1;
};

}  // namespace zelmora::platform
