// The platform layer's way onto D-Bus: an owning handle on one sd-bus connection. Blocking
// calls serve the library's synchronous answers (the motion sensor, the paired devices); once
// attached to an event loop, the connection also makes asynchronous calls, reads properties
// and delivers signals, all on the loop's thread. Every call, blocking or not, is given up
// after a bound, so that a frozen service can never hold the library for long. Private to
// src/platform: no header above this folder sees sd-bus.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "message.h"

namespace asio {
class io_context;
}

namespace zelmora::platform {

// The answer of an asynchronous operation: a value or the error that came instead.
template <typename T>
class DBusResult {
 public:
  DBusResult(T value) : result_(std::move(value)) {}          // NOLINT: implicit by design
  DBusResult(DBusError error) : result_(std::move(error)) {}  // NOLINT
  bool ok() const noexcept { return result_.index() == 0; }
  T& value() { return std::get<0>(result_); }
  const DBusError& error() const { return std::get<1>(result_); }

 private:
  std::variant<T, DBusError> result_;
};

// What keeps an asynchronous call's answer or a signal match coming: while the slot lives, its
// handler may be called; destroying it (or closing the connection) ends that, and a handler
// that was not called yet never is. detach() hands the slot to the connection, which keeps it
// until the call is answered or the connection closes.
class DBusSlot {
 public:
  DBusSlot() noexcept = default;
  explicit DBusSlot(sd_bus_slot* slot) noexcept : slot_(slot) {}
  DBusSlot(DBusSlot&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  DBusSlot& operator=(DBusSlot&& other) noexcept;
  DBusSlot(const DBusSlot&) = delete;
  DBusSlot& operator=(const DBusSlot&) = delete;
  ~DBusSlot();

  explicit operator bool() const noexcept { return slot_ != nullptr; }
  void reset() noexcept;
  void detach() noexcept;

 private:
  sd_bus_slot* slot_ = nullptr;
};

// One private connection to a bus. It is not shared with sd-bus's default connection, so what
// a peer ties to the connection (a claim, a client object) lives exactly as long as this
// handle. Not thread-safe: one thread at a time uses a connection, and once attached that is
// the loop's thread.
class DBusConnection {
 public:
  using Bound = std::chrono::milliseconds;
  using ReplyHandler = std::function<void(DBusResult<DBusMessage>)>;
  using SignalHandler = std::function<void(DBusMessage& signal)>;
  using DisconnectHandler = std::function<void(const DBusError&)>;

  // A new connection to the system bus: the one DBUS_SYSTEM_BUS_ADDRESS names, else the
  // usual socket. Every call that names no bound of its own, the bus's own greeting included,
  // fails with a timeout (DBusError::isTimeout()) when no answer comes within `bound`. Throws
  // DBusError (empty name) when there is no bus to connect to.
  static DBusConnection openSystem(Bound bound);

  DBusConnection(DBusConnection&& other) noexcept;
  DBusConnection& operator=(DBusConnection&& other) noexcept;
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;
  // Detaches from the loop, sends what is queued and closes the connection; handlers not yet
  // called are never called.
  ~DBusConnection();

  sd_bus* get() const noexcept { return bus_; }

  // The connection's unique name on the bus (":1.42").
  std::string uniqueName() const;

  // --- Blocking calls: for a connection that is not attached to a loop. ---

  // Calls a method and waits for its reply; `types` and `args` are sd-bus's signature and
  // values ("" and none for a method without arguments). Throws DBusError on failure, the
  // peer's error and the connection's timeout included.
  template <typename... Args>
  DBusMessage call(const char* destination, const char* path, const char* interface,
                   const char* member, const char* types = nullptr, Args... args) const {
    sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, destination, path, interface, member, &error, &reply,
                                     types, args...);
    if (r < 0) throwCallError(member, r, &error);
    return DBusMessage(reply);
  }

  // Reads a property of a basic fixed-size type: bool, std::int32_t, std::uint32_t,
  // std::int64_t, std::uint64_t, double, std::uint8_t, std::int16_t, std::uint16_t.
  template <typename T>
  T getProperty(const char* destination, const char* path, const char* interface,
                const char* property) const {
    using Raw = std::conditional_t<std::is_same_v<T, bool>, int, T>;  // sd-bus reads 'b' as int
    Raw value{};
    getTrivialProperty(destination, path, interface, property, typeChar<T>(), &value);
    if constexpr (std::is_same_v<T, bool>) {
      return value != 0;
    } else {
      return value;
    }
  }

  std::string getStringProperty(const char* destination, const char* path, const char* interface,
                                const char* property) const;

  // --- On an event loop. ---

  // Makes the loop drive the connection: its descriptor and its timeouts wait in `io`, and
  // every handler below runs there. While attached the connection keeps `io` busy, so close it
  // once it has nothing more to say. `onDisconnect` is called once, on the loop, if the bus
  // goes away; the connection is useless after that. Throws DBusError if the connection
  // cannot be watched.
  void attach(asio::io_context& io, DisconnectHandler onDisconnect = {});
  bool isAttached() const noexcept { return pump_ != nullptr; }

  // Calls a method; `handler` gets the reply or the error, the timeout included, on the loop.
  // A timeout of 0 is the connection's bound.
  template <typename... Args>
  DBusSlot callAsync(const char* destination, const char* path, const char* interface,
                     const char* member, Bound timeout, ReplyHandler handler,
                     const char* types = nullptr, Args... args) {
    sd_bus_message* m = newCall(destination, path, interface, member);
    if (types && *types) appendOrThrow(m, sd_bus_message_append(m, types, args...), member);
    return sendCall(m, member, timeout, std::move(handler));
  }

  // Sends a method call and wants no answer (a Stop sent on the way out).
  template <typename... Args>
  void send(const char* destination, const char* path, const char* interface, const char* member,
            const char* types = nullptr, Args... args) {
    sd_bus_message* m = newCall(destination, path, interface, member);
    if (types && *types) appendOrThrow(m, sd_bus_message_append(m, types, args...), member);
    sendNoReply(m, member);
  }

  // Sets a property of the basic type `type` ('s', 'u', …) to `value`.
  template <typename T>
  DBusSlot setPropertyAsync(const char* destination, const char* path, const char* interface,
                            const char* property, Bound timeout, ReplyHandler handler,
                            const char* type, T value) {
    return callAsync(destination, path, "org.freedesktop.DBus.Properties", "Set", timeout,
                     std::move(handler), "ssv", interface, property, type, value);
  }

  // Reads one property, or all of an interface's (GetAll).
  DBusSlot getPropertyAsync(const char* destination, const char* path, const char* interface,
                            const char* property, Bound timeout,
                            std::function<void(DBusResult<DBusValue>)> handler);
  DBusSlot getAllAsync(const char* destination, const char* path, const char* interface,
                       Bound timeout, std::function<void(DBusResult<DBusProperties>)> handler);
  // GetAll keeping only the properties named in `wanted`, as
  // DBusMessage::readProperties(wanted) reads them: what a peer's answer can make the caller
  // keep is bounded by the names asked for. The names are views: they must outlive the call
  // (literals, or a table of the caller's that lives as long).
  DBusSlot getAllAsync(const char* destination, const char* path, const char* interface,
                       std::vector<std::string_view> wanted, Bound timeout,
                       std::function<void(DBusResult<DBusProperties>)> handler);

  // Delivers every signal that matches `rule` (D-Bus match rule syntax) to `handler`. The bus
  // is told asynchronously; the rule is in force for every message the bus routes after it
  // has read the request, so a method call sent later on this connection cannot be answered
  // by a signal that the match misses.
  DBusSlot addMatch(const std::string& rule, SignalHandler handler);

  // The match rule for signals; null or empty parts match anything. arg0 compares the first
  // argument (a bus name in NameOwnerChanged).
  static std::string signalRule(const char* sender, const char* path, const char* interface,
                                const char* member, const char* arg0 = nullptr);

 private:
  struct Pump;

  explicit DBusConnection(sd_bus* bus) noexcept : bus_(bus) {}

  template <typename T>
  static constexpr char typeChar() {
    if constexpr (std::is_same_v<T, bool>) {
      return 'b';
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      return 'y';
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
      return 'n';
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      return 'q';
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return 'i';
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return 'u';
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return 'x';
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return 't';
    } else {
      static_assert(std::is_same_v<T, double>, "not a basic fixed-size D-Bus type");
      return 'd';
    }
  }

  void getTrivialProperty(const char* destination, const char* path, const char* interface,
                          const char* property, char type, void* value) const;
  [[noreturn]] static void throwCallError(const char* what, int r, sd_bus_error* error);

  sd_bus_message* newCall(const char* destination, const char* path, const char* interface,
                          const char* member);
  // Frees `m` and throws when r says that appending failed.
  static void appendOrThrow(sd_bus_message* m, int r, const char* member);
  // Sends `m` (and frees it).
  DBusSlot sendCall(sd_bus_message* m, const char* member, Bound timeout, ReplyHandler handler);
  void sendNoReply(sd_bus_message* m, const char* member);
  // Has the loop look at the connection again after something was queued on it.
  void kick();

  void close() noexcept;

  sd_bus* bus_ = nullptr;
  std::shared_ptr<Pump> pump_;
};

}  // namespace zelmora::platform
