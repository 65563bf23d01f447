// D-Bus messages as the platform's backends read them: an owning handle on one sd-bus message,
// the error type every D-Bus failure becomes, and a value tree for the variants and
// dictionaries that property reads and object listings answer. Private to src/platform.
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelmora::platform {

// A failed D-Bus operation. name() is the D-Bus error name when the peer or the bus answered
// with one ("org.freedesktop.DBus.Error.AccessDenied"), or when sd-bus made one up for a call
// it gave up on ("org.freedesktop.DBus.Error.NoReply" after a timeout); it is empty for a local
// failure such as having no bus to connect to. errnum() is the matching positive errno value,
// as sd-bus maps error names to errno (an unknown name gives EIO).
class DBusError : public std::runtime_error {
 public:
  DBusError(std::string name, const std::string& message, int errnum);

  const std::string& name() const noexcept { return name_; }
  int errnum() const noexcept { return errnum_; }
  // The peer's own text, without the name and the call it answered ("" for a local failure).
  const std::string& peerMessage() const noexcept { return peerMessage_; }

  // Whether the failure says that nobody is there to answer: no such bus name, object,
  // interface, method or property.
  bool isNoSuchPeer() const noexcept;
  // Whether the call was given up because no answer came in time (ETIMEDOUT): sd-bus's own
  // timeout, or a peer that answered NoReply or Timeout.
  bool isTimeout() const noexcept { return errnum_ == ETIMEDOUT; }

  // Builds the error from a failed sd-bus call: its result r (a negative errno) and the
  // sd_bus_error it filled, if any. The sd_bus_error is not freed. `what` names the call.
  static DBusError fromCall(const char* what, int r, const sd_bus_error* error);

 private:
  std::string name_;
  std::string peerMessage_;
  int errnum_;
};

// One value out of a message, of any D-Bus type. Integers of every width read as int64 or
// uint64 (by signedness), object paths and signatures as text, arrays, structs and dictionary
// entries as a list of their members (a dictionary is a list of two-member entries), and a
// variant as the value it holds. A unix descriptor reads as nothing (monostate).
class DBusValue {
 public:
  using List = std::vector<DBusValue>;
  using Data =
      std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, List>;

  DBusValue() = default;
  DBusValue(char type, Data data) : type_(type), data_(std::move(data)) {}

  // The D-Bus type code of the value: 'b', 'i', 's', 'o', 'a', 'r' (struct), 'e' (dictionary
  // entry), …; 0 for a value made empty.
  char type() const noexcept { return type_; }
  const Data& data() const noexcept { return data_; }

  // Any number, integers included; nullopt for any other value.
  std::optional<double> number() const noexcept;
  std::optional<bool> boolean() const noexcept;
  // Text (a string, an object path or a signature), else nullptr.
  const std::string* text() const noexcept;
  // The members of an array, a struct or a dictionary entry, else nullptr.
  const List* members() const noexcept;
  // The members of an array that are text, in order ("as" and "ao" values); empty otherwise.
  std::vector<std::string> texts() const;

 private:
  char type_ = 0;
  Data data_;
};

// A property dictionary (a{sv}), as GetAll answers it.
using DBusProperties = std::map<std::string, DBusValue, std::less<>>;

// The interfaces of one object and their properties, as an object manager lists them.
struct DBusManagedObject {
  std::string path;
  std::map<std::string, DBusProperties, std::less<>> interfaces;
};

// An owning handle on one sd-bus message: a method reply or a signal. Reading moves through the
// message from its start; each read throws DBusError when the message does not hold what is
// asked for there.
class DBusMessage {
 public:
  DBusMessage() noexcept = default;
  explicit DBusMessage(sd_bus_message* message) noexcept : message_(message) {}
  DBusMessage(DBusMessage&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  DBusMessage& operator=(DBusMessage&& other) noexcept;
  DBusMessage(const DBusMessage&) = delete;
  DBusMessage& operator=(const DBusMessage&) = delete;
  ~DBusMessage();

  // A new handle on the same message (the message is reference-counted).
  static DBusMessage share(sd_bus_message* message) noexcept;

  sd_bus_message* get() const noexcept { return message_; }
  explicit operator bool() const noexcept { return message_ != nullptr; }

  // The unique name of the connection that sent the message (":1.42"), as the bus stamped it,
  // or "org.freedesktop.DBus" for the bus itself; empty when the message names none. The bus
  // sets it, so a peer cannot claim another's: the one field of a signal to trust for who
  // sent it (a match rule's sender names a well-known name, which sd-bus cannot check on a
  // signal sent straight to this connection).
  std::string_view sender() const noexcept;

  // Reads the next complete value, whatever its type.
  DBusValue readValue();
  // Reads the next value as a string ('s', 'o' or 'g').
  std::string readText();
  // Reads the next value as a property dictionary (a{sv}).
  DBusProperties readProperties();
  // Reads a property dictionary (a{sv}) but keeps only the properties named in `wanted`, and
  // of those only the values of fixed size (numbers, booleans and structs of them), so that
  // what one message makes the caller keep is bounded whatever the peer sends. A wanted
  // property of another type (text, an array, a variant) is kept as its type code alone, its
  // data empty (DBusValue::data() is monostate); everything else is skipped unread.
  DBusProperties readProperties(std::span<const std::string_view> wanted);
  // Skips the next complete value without reading it.
  void skip();
  // Reads the answer of org.freedesktop.DBus.ObjectManager.GetManagedObjects (a{oa{sa{sv}}}),
  // in the order of the message.
  std::vector<DBusManagedObject> readManagedObjects();

 private:
  sd_bus_message* message_ = nullptr;
};

}  // namespace zelmora::platform
