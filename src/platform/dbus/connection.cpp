/*
 * Runs one sd-bus connection either with blocking property reads or, once attached, from an Asio
 * loop. An asynchronous call or match puts its handler on the heap, gives it to an sd-bus slot and
 * asks the pump for a pass. The pump lets sd-bus process its messages, which calls the handlers
 * through small C callbacks, and then waits again for the descriptor and the next deadline.
 * Attaching has to come before asynchronous calls and matches, which throw otherwise. The pump
 * holds its own reference on the bus, so a handler may close the connection that is calling it.
 */
#include "dbus/connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "asio_types.h"

namespace zelmora::platform {

// ---------------------------------------------------------------------------------------------
// Slots

DBusSlot& DBusSlot::operator=(DBusSlot&& other) noexcept {
  // Without this test a self-move would release the slot and leave the handle empty.
  if (this != &other) {
    reset();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

DBusSlot::~DBusSlot() {
  reset();
}

void DBusSlot::reset() noexcept {
  // Dropping the last reference ends the call or match and runs the destroy callback, which
  // deletes the handler. The handle is emptied first, so whatever that deletion triggers already
  // finds it null.
  sd_bus_slot_unref(std::exchange(slot_, nullptr));
}

void DBusSlot::detach() noexcept {
  if (!slot_) return;
  // Floating makes the bus hold a reference of its own. It has to come before the unref, which
  // would otherwise drop the last reference and cancel the call.
  sd_bus_slot_set_floating(slot_, 1);
  sd_bus_slot_unref(std::exchange(slot_, nullptr));
}

namespace {

// An exception thrown by a handler is carried past sd-bus's C frames and thrown again once
// sd_bus_process has returned, so that it reaches whoever runs the loop.
thread_local std::exception_ptr handlerFailure;

void rethrowHandlerFailure() {
  // The stored exception is cleared before it is thrown, so the next pass does not stop on an old
  // failure.
  if (auto failure = std::exchange(handlerFailure, nullptr)) std::rethrow_exception(failure);
}

// The handler of one call or match: it lives in the slot's user data and is deleted with the
// slot (sd-bus keeps the slot referenced while the handler runs).
struct PendingCall {
  // A copy, because the name is needed for the error text when the reply arrives, long after the
  // caller's pointer may be gone.
  std::string member;
  DBusConnection::ReplyHandler handler;
};

template <typename Handler>
void deleteHandler(void* userdata) {
  // sd-bus hands back a bare void*, so Handler must be the very type that was allocated as the
  // slot's user data.
  delete static_cast<Handler*>(userdata);
}

int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& call = *static_cast<PendingCall*>(userdata);
  try {
    // sd-bus reports an expired timeout as an error reply that it makes itself, so timeouts take
    // this branch as well. Such a message has no negative result to pass on; -EIO fills that place
    // beside the named error.
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
      call.handler(DBusError::fromCall(call.member.c_str(), -EIO, error));
    } else {
      call.handler(DBusMessage::share(m));
    }
  } catch (...) {
    handlerFailure = std::current_exception();
  }
  return 0;
}

int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& handler = *static_cast<DBusConnection::SignalHandler*>(userdata);
  DBusMessage signal = DBusMessage::share(m);
  try {
    handler(signal);
  } catch (const DBusError&) {
    // A signal that does not read as expected is dropped, not allowed to end the loop.
  } catch (...) {
    handlerFailure = std::current_exception();
  }
  // Zero leaves the signal unclaimed, so other matches on this connection that fit it are still
  // called.
  return 0;
}

// The bus refusing a match (a policy, a full table) leaves the connection as it is; the
// signals simply do not come.
int onMatchInstalled(sd_bus_message*, void*, sd_bus_error*) {
  // This callback must be given even though it does nothing: without one, sd-bus closes the
  // connection when a match is refused.
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pump: sd-bus driven by Asio. sd-bus tells which events it waits for and until when;
// after every wake-up sd_bus_process runs until it has nothing left, and then the waits are
// armed again from what sd-bus says. The descriptor is sd-bus's: Asio only watches it.

struct DBusConnection::Pump : std::enable_shared_from_this<Pump> {
  Pump(asio::io_context& io, sd_bus* b, int fd, DisconnectHandler handler)
      : bus(sd_bus_ref(b)), descriptor(io, fd), timer(io), onDisconnect(std::move(handler)) {}

  ~Pump() {
    // The descriptor must be released before the members are destroyed, because Asio's destructor
    // would close a file descriptor that belongs to sd-bus.
    stop();
    sd_bus_unref(bus);
  }

  sd_bus* bus;
  StreamDescriptor descriptor;
  SteadyTimer timer;
  DisconnectHandler onDisconnect;
  // reading and writing allow one outstanding wait of each kind. processing tells schedule() that
  // a pass is under way and will pick up new work itself, and scheduled folds several requests
  // into one posted pass. stopped is final: it is never cleared.
  bool reading = false;
  bool writing = false;
  bool processing = false;
  bool scheduled = false;
  bool stopped = false;
  std::uint64_t timerDue = UINT64_MAX;  // what the timer waits for, CLOCK_MONOTONIC µs
  // Number of the latest arming; a timer completion carrying an older number is ignored.
  unsigned long timerArm = 0;

  // No more waits and no more processing; the descriptor goes back to sd-bus unclosed.
  void stop() noexcept {
    if (stopped) return;
    stopped = true;
    timer.cancel();
    // Releasing also cancels the outstanding waits. Their completions still hold the pump, so it
    // lives until they have run; they see an error, or reach process(), which returns because
    // stopped is set.
    if (descriptor.is_open()) descriptor.release();
  }

  void schedule() {
    if (stopped || processing || scheduled) return;
    scheduled = true;
    // Posting instead of processing here means that no handler runs inside the call that queued
    // the work, so the caller has its slot in hand before an answer can arrive.
    asio::post(descriptor.get_executor(), [self = shared_from_this()] {
      // Cleared before the pass, since process() may call schedule() itself after a handler
      // failure and would otherwise be turned away.
      self->scheduled = false;
      self->process();
    });
  }

  void process() {
    if (stopped) return;
    auto keep = shared_from_this();  // a handler may close the connection while it runs
    processing = true;
    int r;
    do {
      // A positive result means that something was done and more may wait, zero that nothing is
      // left, and a negative one that the connection failed. Say three signals wait and the second
      // one's handler throws: the loop stops after the second, a new pass is posted for the third,
      // and the exception leaves through the running loop.
      r = sd_bus_process(bus, nullptr);
    } while (r > 0 && !stopped && !handlerFailure);
    processing = false;
    if (!stopped) {
      if (r < 0) {
        disconnected(r);
      } else if (handlerFailure) {
        schedule();  // what is left is processed when the loop runs again
      } else {
        arm();
      }
    }
    // Thrown last, when the next pass or the waits are already in place, so a caller that catches
    // it can run the loop again.
    rethrowHandlerFailure();
  }

  void disconnected(int r) {
    // Stopping first lets the handler close or destroy the connection, and keeps a later pass from
    // reporting the loss a second time.
    stop();
    if (auto handler = std::move(onDisconnect)) {
      handler(DBusError::fromCall("the D-Bus connection", r, nullptr));
    }
  }

  void arm() {
    const int events = sd_bus_get_events(bus);
    if (events < 0) {
      disconnected(events);
      return;
    }
    auto self = shared_from_this();
    // A wait already outstanding is kept, not doubled. One that sd-bus no longer needs costs at
    // most an extra pass.
    if ((events & POLLIN) && !reading) {
      reading = true;
      descriptor.async_wait(StreamDescriptor::wait_read, [self](const std::error_code& ec) {
        // Reset before process(), whose call to arm() has to see the flag down in order to wait
        // again.
        self->reading = false;
        if (!ec) self->process();
      });
    }
    if ((events & POLLOUT) && !writing) {
      writing = true;
      descriptor.async_wait(StreamDescriptor::wait_write, [self](const std::error_code& ec) {
        self->writing = false;
        if (!ec) self->process();
      });
    }
    std::uint64_t due = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &due) < 0) due = UINT64_MAX;
    // Beyond a few centuries the nanosecond clock would overflow: that is no timeout either.
    constexpr std::uint64_t kFarAway = std::uint64_t{1} << 62;
    if (due >= kFarAway) due = UINT64_MAX;
    // An unchanged deadline keeps the timer that is already running.
    if (due == timerDue) return;
    timerDue = due;
    // Cancelling cannot recall a completion that is already queued. If arming 4 has expired but
    // not yet run when a read leads to arming 5, its completion arrives without an error, finds 4
    // against 5 and does nothing.
    const unsigned long arm = ++timerArm;
    if (due == UINT64_MAX) {
      timer.cancel();
      return;
    }
    // sd-bus counts CLOCK_MONOTONIC, the clock of std::chrono::steady_clock on Linux.
    timer.expires_at(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(due))));
    timer.async_wait([self, arm](const std::error_code& ec) {
      if (ec || arm != self->timerArm) return;
      // The timer is spent, so the deadline is forgotten. Otherwise arm() would take the same
      // deadline for one still being waited for and leave no timer running.
      self->timerDue = UINT64_MAX;
      self->process();
    });
  }
};

// ---------------------------------------------------------------------------------------------
// The connection

DBusConnection DBusConnection::openSystem(Bound bound) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) throw DBusError::fromCall("connecting to the system bus", r, nullptr);
  // From here on the handle owns the bus, so the throw below also releases it.
  DBusConnection connection(bus);
  // As sd_bus_open_system() finds the bus, but with the bound in force before the greeting
  // (Hello) is sent, so that even a frozen bus cannot hold the first call for long.
  const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  r = sd_bus_set_address(bus, address ? address : "unix:path=/run/dbus/system_bus_socket");
  // Marks the peer as a message bus, which makes sd_bus_start() send the greeting. Each step runs
  // only if the ones before it succeeded, so r keeps the first failure.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) {
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
    // A bound of 500 ms becomes 500000. Zero would select sd-bus's own default and a negative
    // count would turn into a huge unsigned one, so both become 1 µs.
    r = sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(usec > 0 ? usec : 1));
  }
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) throw DBusError::fromCall("connecting to the system bus", r, nullptr);
  return connection;
}

// The pump refers to the sd_bus and not to this object, so an attached connection can be moved
// while its waits are outstanding.
DBusConnection::DBusConnection(DBusConnection&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), pump_(std::move(other.pump_)) {}

DBusConnection& DBusConnection::operator=(DBusConnection&& other) noexcept {
  if (this != &other) {
    close();
    bus_ = std::exchange(other.bus_, nullptr);
    pump_ = std::move(other.pump_);
  }
  return *this;
}

DBusConnection::~DBusConnection() {
  close();
}

void DBusConnection::close() noexcept {
  if (pump_) {
    // Asio must let go of the descriptor before sd-bus closes it below. The pump object may
    // outlive this call, held by completions still queued.
    pump_->stop();
    pump_.reset();
  }
  // Closes explicitly instead of only dropping a reference, since slots or the pump may still hold
  // the bus. A moved-from handle passes null, which sd-bus accepts.
  sd_bus_flush_close_unref(std::exchange(bus_, nullptr));
}

std::string DBusConnection::uniqueName() const {
  const char* name = nullptr;
  const int r = sd_bus_get_unique_name(bus_, &name);
  if (r < 0) throw DBusError::fromCall("asking the connection's unique name", r, nullptr);
  return name;
}

std::string DBusConnection::getStringProperty(const char* destination, const char* path,
                                              const char* interface, const char* property) const {
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  char* value = nullptr;
  const int r =
      sd_bus_get_property_string(bus_, destination, path, interface, property, &error, &value);
  if (r < 0) throwCallError(property, r, &error);
  std::string result = value ? value : "";
  // sd-bus allocates the string for the caller, so it is freed once copied.
  std::free(value);
  return result;
}

void DBusConnection::getTrivialProperty(const char* destination, const char* path,
                                        const char* interface, const char* property, char type,
                                        void* value) const {
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  const int r = sd_bus_get_property_trivial(bus_, destination, path, interface, property, &error,
                                            type, value);
  if (r < 0) throwCallError(property, r, &error);
}

void DBusConnection::throwCallError(const char* what, int r, sd_bus_error* error) {
  // The exception is built first because it takes its text from the strings that the next line
  // frees.
  DBusError failure = DBusError::fromCall(what, r, error);
  sd_bus_error_free(error);
  throw failure;
}

void DBusConnection::attach(asio::io_context& io, DisconnectHandler onDisconnect) {
  // A second attach changes nothing, and its disconnect handler is dropped.
  if (pump_) return;
  const int fd = sd_bus_get_fd(bus_);
  if (fd < 0) throw DBusError::fromCall("watching the D-Bus connection", fd, nullptr);
  pump_ = std::make_shared<Pump>(io, bus_, fd, std::move(onDisconnect));
  // The first pass is posted without waiting for the descriptor: sd-bus may already hold work that
  // no readiness event would announce. It also sets up the first waits.
  pump_->schedule();
}

void DBusConnection::kick() {
  if (pump_) pump_->schedule();
}

sd_bus_message* DBusConnection::newCall(const char* destination, const char* path,
                                        const char* interface, const char* member) {
  sd_bus_message* m = nullptr;
  const int r = sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member);
  if (r < 0) throw DBusError::fromCall(member, r, nullptr);
  // The caller owns this reference and must pass it on to sendCall() or sendNoReply(), which
  // release it.
  return m;
}

void DBusConnection::appendOrThrow(sd_bus_message* m, int r, const char* member) {
  if (r >= 0) return;
  sd_bus_message_unref(m);
  throw DBusError::fromCall(member, r, nullptr);
}

DBusSlot DBusConnection::sendCall(sd_bus_message* m, const char* member, Bound timeout,
                                  ReplyHandler handler) {
  if (!pump_) {
    sd_bus_message_unref(m);
    throw std::logic_error("DBusConnection: an asynchronous call needs an attached connection");
  }
  auto* userdata = new PendingCall{member, std::move(handler)};
  sd_bus_slot* slot = nullptr;
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  const int r =
      sd_bus_call_async(bus_, &slot, m, onReply, userdata, static_cast<std::uint64_t>(usec));
  // sd-bus keeps its own reference to a queued message, so ours goes whether or not the call was
  // accepted.
  sd_bus_message_unref(m);
  if (r < 0) {
    delete userdata;
    throw DBusError::fromCall(member, r, nullptr);
  }
  // Set only once the call is accepted. Until then a failure deletes the user data by hand above;
  // from here the slot does it, so it is deleted once either way.
  sd_bus_slot_set_destroy_callback(slot, deleteHandler<PendingCall>);
  kick();
  return DBusSlot(slot);
}

void DBusConnection::sendNoReply(sd_bus_message* m, const char* member) {
  // Has to precede the send, which seals the message against changes. No attachment is required
  // here: without a pump, kick() does nothing and closing flushes what is still queued.
  int r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
  sd_bus_message_unref(m);
  if (r < 0) throw DBusError::fromCall(member, r, nullptr);
  kick();
}

DBusSlot DBusConnection::getPropertyAsync(const char* destination, const char* path,
                                          const char* interface, const char* property,
                                          Bound timeout,
                                          std::function<void(DBusResult<DBusValue>)> handler) {
  return callAsync(
      destination, path, "org.freedesktop.DBus.Properties", "Get", timeout,
      [handler = std::move(handler)](DBusResult<DBusMessage> reply) {
        if (!reply.ok()) return handler(reply.error());
        DBusValue value;
        try {
          value = reply.value().readValue();
        } catch (const DBusError& e) {
          return handler(e);
        }
        // Called outside the try block, so that a DBusError thrown by the handler itself is not
        // taken for a reading error and answered with a second call.
        handler(std::move(value));
      },
      "ss", interface, property);
}

DBusSlot DBusConnection::getAllAsync(const char* destination, const char* path,
                                     const char* interface, Bound timeout,
                                     std::function<void(DBusResult<DBusProperties>)> handler) {
  return callAsync(
      destination, path, "org.freedesktop.DBus.Properties", "GetAll", timeout,
      [handler = std::move(handler)](DBusResult<DBusMessage> reply) {
        if (!reply.ok()) return handler(reply.error());
        DBusProperties properties;
        try {
          properties = reply.value().readProperties();
        } catch (const DBusError& e) {
          return handler(e);
        }
        handler(std::move(properties));
      },
      "s", interface);
}

DBusSlot DBusConnection::getAllAsync(const char* destination, const char* path,
                                     const char* interface, std::vector<std::string_view> wanted,
                                     Bound timeout,
                                     std::function<void(DBusResult<DBusProperties>)> handler) {
  return callAsync(
      destination, path, "org.freedesktop.DBus.Properties", "GetAll", timeout,
      [wanted = std::move(wanted), handler = std::move(handler)](DBusResult<DBusMessage> reply) {
        if (!reply.ok()) return handler(reply.error());
        DBusProperties properties;
        try {
          // The request names only the interface, so the peer still sends every property; the
          // selection happens here, while the reply is read.
          properties = reply.value().readProperties(wanted);
        } catch (const DBusError& e) {
          return handler(e);
        }
        handler(std::move(properties));
      },
      "s", interface);
}

DBusSlot DBusConnection::addMatch(const std::string& rule, SignalHandler handler) {
  if (!pump_) throw std::logic_error("DBusConnection: a signal match needs an attached connection");
  auto* userdata = new SignalHandler(std::move(handler));
  sd_bus_slot* slot = nullptr;
  const int r =
      sd_bus_add_match_async(bus_, &slot, rule.c_str(), onSignal, onMatchInstalled, userdata);
  if (r < 0) {
    delete userdata;
    throw DBusError::fromCall("AddMatch", r, nullptr);
  }
  // As in sendCall(), the slot takes over the handler only after the match was accepted.
  sd_bus_slot_set_destroy_callback(slot, deleteHandler<SignalHandler>);
  kick();
  return DBusSlot(slot);
}

std::string DBusConnection::signalRule(const char* sender, const char* path, const char* interface,
                                       const char* member, const char* arg0) {
  std::string rule = "type='signal'";
  auto add = [&rule](const char* key, const char* value) {
    // Skipped parts leave no key behind: with only interface "org.freedesktop.DBus" and member
    // "NameOwnerChanged" given, the rule is
    // type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged'.
    if (value && *value) rule += fmt::format(",{}='{}'", key, value);
  };
  add("sender", sender);
  add("path", path);
  add("interface", interface);
  add("member", member);
  add("arg0", arg0);
  return rule;
}

}  // namespace zelmora::platform
