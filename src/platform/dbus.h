// The platform layer's way onto D-Bus: an owning handle on one sd-bus connection, with the
// few calls that the system-service backends make (a method call, a property read), and one
// error type that says what went wrong in terms a backend can decide on. Private to
// src/platform: no header above this folder sees sd-bus.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace zelmora::platform {

// A failed D-Bus operation. name() is the D-Bus error name when the peer or the bus answered
// with one ("org.freedesktop.DBus.Error.AccessDenied"), empty for a local failure such as
// having no bus to connect to; errnum() is the matching positive errno value, as sd-bus maps
// error names to errno (an unknown name gives EIO).
class DBusError : public std::runtime_error {
 public:
  DBusError(std::string name, const std::string& message, int errnum);

  const std::string& name() const noexcept { return name_; }
  int errnum() const noexcept { return errnum_; }

  // Whether the failure says that nobody is there to answer: no such bus name, object,
  // interface, method or property.
  bool isNoSuchPeer() const noexcept;

  // Builds the error from a failed sd-bus call: its result r (a negative errno) and the
  // sd_bus_error it filled, if any. The sd_bus_error is not freed.
  static DBusError fromCall(const char* what, int r, const sd_bus_error* error);

 private:
  std::string name_;
  int errnum_;
};

// An owning handle on one sd-bus message (a method reply).
class DBusMessage {
 public:
  DBusMessage() noexcept = default;
  explicit DBusMessage(sd_bus_message* message) noexcept : message_(message) {}
  DBusMessage(DBusMessage&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  DBusMessage& operator=(DBusMessage&& other) noexcept;
  DBusMessage(const DBusMessage&) = delete;
  DBusMessage& operator=(const DBusMessage&) = delete;
  ~DBusMessage();

  sd_bus_message* get() const noexcept { return message_; }

 private:
  sd_bus_message* message_ = nullptr;
};

// One private connection to a bus. It is not shared with sd-bus's default connection, so what
// a peer ties to the connection (a claim, a client object) lives exactly as long as this
// handle. Not thread-safe: one thread at a time uses a connection.
class DBusConnection {
 public:
  // A new connection to the system bus: the one DBUS_SYSTEM_BUS_ADDRESS names, else the
  // usual socket. Throws DBusError (empty name) when there is none to connect to.
  static DBusConnection openSystem();

  DBusConnection(DBusConnection&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
  DBusConnection& operator=(DBusConnection&& other) noexcept;
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;
  // Flushes what is queued and closes the connection.
  ~DBusConnection();

  sd_bus* get() const noexcept { return bus_; }

  // The connection's unique name on the bus (":1.42").
  std::string uniqueName() const;

  // Calls a method and waits for its reply; `types` and `args` are sd-bus's signature and
  // values ("" and none for a method without arguments). Throws DBusError on failure, the
  // peer's error included.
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

 private:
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

  sd_bus* bus_ = nullptr;
};

}  // namespace zelmora::platform
