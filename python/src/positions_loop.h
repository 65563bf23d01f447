// The threads behind zelmora._positions: the module's own run loop, where requests for one fix
// wait, and one run loop for each stream of fixes, so that a stream learns when its backend has
// told all it has (a replay at its end, a fixed position after its fix): that stream's run()
// returns. Nothing here touches Python objects; the Python side waits on the queues with the
// GIL released.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zelmora/platform/error.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::python {

// A failure as plain values, copied out of the library's error on the loop's thread.
struct FailureReport {
  std::string message;
  std::string domain;
  long code = 0;
  // The automatic choice found no service at all (isNoLocationServiceError): none will come.
  bool noService = false;
};

FailureReport reportOf(const platform::Error& error);

// One report of a stream, in the order the manager gave them.
struct StreamEvent {
  enum class Kind { Fix, Sky, Failure, End };
  Kind kind = Kind::End;
  std::shared_ptr<const positioning::Fix> fix;
  // For a fix: the sky of its own cycle when the backend gave it with the fix; for Kind::Sky a
  // sky told on its own.
  std::shared_ptr<const positioning::Sky> sky;
  FailureReport failure;
};

// The queue between a stream's loop thread (the producer) and Python (the consumer). Bounded,
// so that a replay at full speed into a slow consumer waits rather than filling the memory: the
// loop thread is the stream's own, and only that stream waits.
class EventQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // On the loop's thread; waits while the queue is full. Dropped once the queue is closed.
  void push(StreamEvent event);
  // The next event, or nullopt when none came before `until`; an End once closed and empty.
  std::optional<StreamEvent> pop(std::chrono::steady_clock::time_point until);
  // Wakes a producer that waits; later pushes are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamEvent> events_;
  bool closed_ = false;
};

// One stream of fixes: its run loop on a thread of its own, its manager and delegate.
class Stream {
 public:
  // Starts the backend that `setting` names (a ZELMORA_LOCATION text). Throws
  // std::runtime_error when the module's threads have ended (the interpreter is exiting).
  explicit Stream(const std::string& setting);
  // Closes, as close() does.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  EventQueue& queue() noexcept { return *queue_; }
  // Whether the stream was opened by the parent of this process (before a fork()): its
  // thread is not here, so it gives nothing and close() leaves it alone.
  bool isForeign() const noexcept;
  // Stops the manager and ends the thread; the queue then holds an End after what came
  // before. Twice is once. Call it without the GIL: it waits for the thread.
  void close();

 private:
  std::unique_ptr<platform::RunLoop> loop_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<positioning::LocationManagerDelegate> delegate_;
  std::shared_ptr<positioning::LocationManager> manager_;
  std::thread thread_;
  pid_t process_;
  std::mutex closing_;
  bool closed_ = false;
};

// A new stream, known to shutDown(); see Stream's constructor.
std::shared_ptr<Stream> openStream(const std::string& setting);

// The manager, on the module's loop, that answers requests for one fix from `setting`: one
// for each setting, kept until the exit. Null once the module's threads have ended.
std::shared_ptr<positioning::LocationManager> requestManager(const std::string& setting);

// The module's own loop, for requests of one fix. Started on first use; nullptr once the
// module's threads have ended.
platform::RunLoop* moduleLoop();

// In a child made by fork(): the parent's threads are not here, so the module starts its own
// again when it is next used, and the parent's streams are left alone.
void forgetThreadsAfterFork();

// Stops every open stream and the module's loop and gives the process its signal handlers back.
// Called once, at the interpreter's exit, without the GIL. Later streams and requests fail.
void shutDown();

}  // namespace zelmora::python
