#include "positions_loop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelmora::python {

namespace {

using platform::RunLoop;
using positioning::Fix;
using positioning::LocationManager;
using positioning::LocationManagerDelegate;
using positioning::Sky;

// A run loop takes these signals for itself while it runs (its own program stops cleanly on
// them). In Python they belong to the interpreter: Ctrl-C must raise KeyboardInterrupt and
// SIGTERM must end the process as it always does. The handlers are process-wide and the loop's
// signal machinery installs its own only when no other loop of the process holds them, so the
// module's loop, running for as long as the module does, takes them once and the module puts
// the interpreter's back at once; the streams' loops then change nothing.
constexpr int kLoopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kLoopSignals / sizeof kLoopSignals[0];

struct ModuleThreads {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, ready = false, ending = false, done = false;
  RunLoop* loop = nullptr;  // never destroyed: managers and requests may outlive the thread
  RunLoop::Activity hold;   // keeps the loop running until the module ends
  std::thread thread;
  struct sigaction interpreters[kSignalCount] = {};  // under mutex
  std::vector<std::weak_ptr<Stream>> streams;        // under mutex
  // The managers that answer requests, one for each setting, so that a request may be answered
  // from the last fix of the one before. Under mutex.
  std::map<std::string, std::shared_ptr<LocationManager>> managers;
};

// Never destroyed: used by atexit and by late destructors alike. A child made by fork() gets a
// new one (forgetThreadsAfterFork), the parent's being in whatever state its threads left it.
std::atomic<ModuleThreads*> moduleThreads{new ModuleThreads};

ModuleThreads& threads() {
  return *moduleThreads.load();
}

void readInterpreterSignals(ModuleThreads& m) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kLoopSignals[i], nullptr, &m.interpreters[i]);
}

void restoreInterpreterSignals(ModuleThreads& m) {
  std::lock_guard lock(m.mutex);
  for (std::size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kLoopSignals[i], &m.interpreters[i], nullptr);
}

// A thread that never receives the loop signals, so that they reach the interpreter's threads.
template <class Body>
std::thread threadWithoutLoopSignals(Body body) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : kLoopSignals) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct Restore {
    sigset_t& previous;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  } restore{previous};
  return std::thread(std::move(body));
}

void runModuleLoop(ModuleThreads& m) {
  RunLoop& loop = *m.loop;
  for (;;) {
    // The first callback of run(): the loop's handlers are in place by now.
    loop.post([&m] {
      restoreInterpreterSignals(m);
      {
        std::lock_guard lock(m.mutex);
        m.ready = true;
      }
      m.changed.notify_all();
    });
    try {
      loop.run();
    } catch (...) {  // a callback's exception ends only that run
    }
    // The loop's end set the default action back; the interpreter's comes back in its place.
    restoreInterpreterSignals(m);
    {
      std::lock_guard lock(m.mutex);
      if (m.ending) break;
    }
    // A signal that arrived before the interpreter's handlers were back is the interpreter's.
    if (const int signal = loop.stopSignal()) ::kill(::getpid(), signal);
  }
  {
    std::lock_guard lock(m.mutex);
    m.done = true;
  }
  m.changed.notify_all();
}

// Hands a stream's reports to its queue. A cycle's sky that the backend gives right with its
// fix (a replay reports both in one step) joins that fix; a sky told later stands alone.
class StreamDelegate final : public LocationManagerDelegate,
                             public std::enable_shared_from_this<StreamDelegate> {
 public:
  StreamDelegate(std::shared_ptr<EventQueue> queue, RunLoop& loop)
      : queue_(std::move(queue)), loop_(loop) {}

  void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                           const std::shared_ptr<const Fix>& newLocation,
                           const std::shared_ptr<const Fix>&) override {
    flushPending();
    pending_ = newLocation;
    // Runs once the backend's step is over, with or without its sky.
    loop_.post([weak = weak_from_this(), number = ++pendingNumber_] {
      if (auto self = weak.lock(); self && self->pendingNumber_ == number) self->flushPending();
    });
  }

  void didUpdateSky(const std::shared_ptr<LocationManager>&,
                    const std::shared_ptr<const Sky>& sky) override {
    StreamEvent event;
    if (pending_ && sky->time() == pending_->timestamp()) {
      event.kind = StreamEvent::Kind::Fix;
      event.fix = std::exchange(pending_, nullptr);
    } else {
      flushPending();
      event.kind = StreamEvent::Kind::Sky;
    }
    event.sky = sky;
    queue_->push(std::move(event));
  }

  void didFailWithError(const std::shared_ptr<LocationManager>&,
                        const std::shared_ptr<const platform::Error>& error) override {
    flushPending();
    StreamEvent event;
    event.kind = StreamEvent::Kind::Failure;
    event.failure = reportOf(*error);
    queue_->push(std::move(event));
  }

 private:
  void flushPending() {
    if (!pending_) return;
    StreamEvent event;
    event.kind = StreamEvent::Kind::Fix;
    event.fix = std::exchange(pending_, nullptr);
    queue_->push(std::move(event));
  }

  std::shared_ptr<EventQueue> queue_;
  RunLoop& loop_;
  // On the loop's thread only.
  std::shared_ptr<const Fix> pending_;
  unsigned long pendingNumber_ = 0;
};

}  // namespace

FailureReport reportOf(const platform::Error& error) {
  return {error.localizedDescription().str(), error.domain().str(), error.code(),
          positioning::isNoLocationServiceError(error)};
}

void EventQueue::push(StreamEvent event) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || events_.size() < kCapacity; });
    if (closed_) return;
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::optional<StreamEvent> EventQueue::pop(std::chrono::steady_clock::time_point until) {
  std::optional<StreamEvent> event;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, until, [this] { return closed_ || !events_.empty(); })) {
      return event;
    }
    if (events_.empty()) return StreamEvent{};  // closed: the stream has ended
    event = std::move(events_.front());
    events_.pop_front();
  }
  changed_.notify_all();  // a producer may wait for room
  return event;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

RunLoop* moduleLoop() {
  ModuleThreads& m = threads();
  std::unique_lock lock(m.mutex);
  if (m.ending) return nullptr;
  if (!m.started) {
    m.started = true;
    readInterpreterSignals(m);
    m.loop = new RunLoop;
    m.hold = m.loop->hold();
    m.thread = threadWithoutLoopSignals([&m] { runModuleLoop(m); });
    m.changed.wait(lock, [&m] { return m.ready; });
  }
  return m.loop;
}

Stream::Stream(const std::string& setting) : process_(::getpid()) {
  if (!moduleLoop()) {
    throw std::runtime_error("zelmora's position threads have ended: the interpreter is exiting");
  }
  loop_ = std::make_unique<RunLoop>();
  queue_ = std::make_shared<EventQueue>();
  delegate_ = std::make_shared<StreamDelegate>(queue_, *loop_);
  manager_ = LocationManager::create(positioning::makeLocationBackend(setting), *loop_);
  manager_->setDelegate(delegate_);
  manager_->startUpdatingLocation();  // queued: it runs first thing in run()
  thread_ = threadWithoutLoopSignals([loop = loop_.get(), queue = queue_] {
    try {
      loop->run();  // returns when the backend has told all it has, or at close()
    } catch (const std::exception& error) {
      StreamEvent event;
      event.kind = StreamEvent::Kind::Failure;
      event.failure = {error.what(), "zelmora.python", 0, false};
      queue->push(std::move(event));
    }
    queue->push(StreamEvent{});
  });
}

Stream::~Stream() {
  close();
}

bool Stream::isForeign() const noexcept {
  return process_ != ::getpid();
}

void Stream::close() {
  if (isForeign()) {
    // The parent's stream in a child made by fork(): its thread is not in this process and
    // its locks may be held for good. Nothing of it is touched; it is left as it is.
    if (!queue_) return;
    (void)new std::thread(std::move(thread_));  // neither joinable nor detachable here
    (void)new std::shared_ptr<LocationManager>(std::move(manager_));
    (void)new std::shared_ptr<EventQueue>(std::move(queue_));
    (void)loop_.release();
    return;
  }
  {
    std::lock_guard lock(closing_);
    if (closed_) return;
    closed_ = true;
  }
  queue_->close();  // a loop thread that waits for room goes on
  manager_->setDelegate({});
  manager_.reset();  // queues the backend's stop on the loop
  RunLoop* loop = loop_.get();
  loop->post([loop] { loop->stop(); });
  if (thread_.joinable()) thread_.join();
  // A loop whose backend had ended returned before the stop above: what is queued (the
  // backend's stop among it) runs now, up to a stop of its own, so that nothing of the
  // backend is left to the loop's destruction.
  loop->post([loop] { loop->stop(); });
  loop->run();
}

std::shared_ptr<Stream> openStream(const std::string& setting) {
  auto stream = std::make_shared<Stream>(setting);
  ModuleThreads& m = threads();
  std::unique_lock lock(m.mutex);
  if (!m.ending) {
    std::erase_if(m.streams, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
    m.streams.push_back(stream);
    return stream;
  }
  // The exit began while this one started: it is not left running.
  lock.unlock();
  stream->close();
  return stream;
}

std::shared_ptr<LocationManager> requestManager(const std::string& setting) {
  RunLoop* loop = moduleLoop();
  if (!loop) return nullptr;
  ModuleThreads& m = threads();
  std::lock_guard lock(m.mutex);
  if (m.ending) return nullptr;
  auto& manager = m.managers[setting];
  if (!manager) manager = LocationManager::create(positioning::makeLocationBackend(setting), *loop);
  return manager;
}

void forgetThreadsAfterFork() {
  moduleThreads.store(new ModuleThreads);  // the parent's is left as it is, never touched
}

void shutDown() {
  ModuleThreads& m = threads();
  std::vector<std::weak_ptr<Stream>> streams;
  std::map<std::string, std::shared_ptr<LocationManager>> managers;
  {
    std::lock_guard lock(m.mutex);
    if (m.ending) return;
    m.ending = true;
    streams.swap(m.streams);
    managers.swap(m.managers);
  }
  managers.clear();  // each queues its backend's stop on the module's loop
  for (auto& weak : streams) {
    if (auto stream = weak.lock()) stream->close();
  }
  if (!m.started) return;
  {
    std::lock_guard lock(m.mutex);
    readInterpreterSignals(m);  // the program may have set its own since
  }
  m.loop->post([&m] {
    m.hold.release();
    m.loop->stop();
  });
  std::unique_lock lock(m.mutex);
  // Bounded: the exit never hangs on a backend that does not let go.
  if (m.changed.wait_for(lock, std::chrono::seconds(5), [&m] { return m.done; })) {
    lock.unlock();
    m.thread.join();
  } else {
    m.thread.detach();
  }
}

}  // namespace zelmora::python
