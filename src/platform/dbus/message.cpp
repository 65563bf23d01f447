/*
 * Turns sd-bus messages into C++ values and failed sd-bus calls into exceptions. A recursive
 * reader peeks at the next type, copies the value out and enters containers as it meets them; the
 * whole-value reads build on it and then check the shape of the tree it returned. The filtered
 * property read walks the dictionary itself, so that it can pass over what it does not want. These
 * reads share the message's one read position, so they must be made in the order of its contents.
 */
#include "dbus/message.h"

#include <cstring>

#include <fmt/format.h>

namespace zelmora::platform {

DBusError::DBusError(std::string name, const std::string& message, int errnum)
    : std::runtime_error(message), name_(std::move(name)), errnum_(errnum) {}

// Goes by the D-Bus error name, not the errno value. A local failure has an empty name, which
// matches none of these, so it gives false.
bool DBusError::isNoSuchPeer() const noexcept {
  static constexpr const char* kAbsent[] = {
      SD_BUS_ERROR_SERVICE_UNKNOWN,   SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
      SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD,    SD_BUS_ERROR_UNKNOWN_PROPERTY,
  };
  for (const char* absent : kAbsent)
    if (name_ == absent) return true;
  return false;
}

DBusError DBusError::fromCall(const char* what, int r, const sd_bus_error* error) {
  // A filled error wins over r, since it carries a name and text that r cannot. Without one, r =
  // -ETIMEDOUT gives errnum ETIMEDOUT and an empty name.
  if (error && sd_bus_error_is_set(error)) {
    int errnum = sd_bus_error_get_errno(error);
    if (errnum <= 0) errnum = EIO;
    const char* text = error->message ? error->message : "";
    DBusError failure(error->name, fmt::format("{}: {}: {}", what, error->name, text), errnum);
    failure.peerMessage_ = text;
    return failure;
  }
  // A result that is not negative holds no errno value, so it becomes EIO and errnum stays
  // positive.
  const int errnum = r < 0 ? -r : EIO;
  return DBusError({}, fmt::format("{}: {}", what, std::strerror(errnum)), errnum);
}

// A bool is an alternative of its own in the variant, so it gives nullopt here, not 0 or 1.
// Integers beyond 2^53 may be rounded by the conversion.
std::optional<double> DBusValue::number() const noexcept {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<bool> DBusValue::boolean() const noexcept {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

const std::string* DBusValue::text() const noexcept {
  return std::get_if<std::string>(&data_);
}

const DBusValue::List* DBusValue::members() const noexcept {
  return std::get_if<List>(&data_);
}

std::vector<std::string> DBusValue::texts() const {
  std::vector<std::string> out;
  if (type_ != SD_BUS_TYPE_ARRAY) return out;
  for (const DBusValue& member : *members())
    if (const std::string* t = member.text()) out.push_back(*t);
  return out;
}

DBusMessage& DBusMessage::operator=(DBusMessage&& other) noexcept {
  // Without this test, assigning a handle to itself would drop its reference and then keep the
  // pointer to a message that may be gone.
  if (this != &other) {
    sd_bus_message_unref(message_);
    message_ = std::exchange(other.message_, nullptr);
  }
  return *this;
}

DBusMessage::~DBusMessage() {
  sd_bus_message_unref(message_);
}

DBusMessage DBusMessage::share(sd_bus_message* message) noexcept {
  // Takes a reference of its own for the new handle's destructor to drop; the caller's reference
  // is untouched.
  return DBusMessage(sd_bus_message_ref(message));
}

namespace {

void check(int r, const char* what) {
  if (r < 0) throw DBusError::fromCall(what, r, nullptr);
}

// A message nested deeper than this is refused rather than read by recursion without end;
// D-Bus itself allows 64 levels of containers.
constexpr int kMaxDepth = 64;

DBusValue readAt(sd_bus_message* m, int depth) {
  // The outermost value is at depth 0, so a plain value inside 64 containers is read at depth 64
  // and one more level throws. Each array, entry and variant counts: an integer in an a{sv} is at
  // depth 3.
  if (depth > kMaxDepth) throw DBusError({}, "reading a D-Bus message: nested too deep", EBADMSG);
  char type = 0;
  const char* contents = nullptr;
  // Peeking does not move the read position. For a container it also gives the signature of the
  // contents, which entering it needs.
  const int r = sd_bus_message_peek_type(m, &type, &contents);
  check(r, "reading a D-Bus message");
  if (r == 0) throw DBusError({}, "reading a D-Bus message: no value left", EBADMSG);

  // `into` must point to the exact C type that sd-bus writes for t, since the void pointer hides
  // any mismatch.
  auto basic = [m](char t, void* into) {
    check(sd_bus_message_read_basic(m, t, into), "reading a D-Bus message");
  };
  switch (type) {
    case SD_BUS_TYPE_BOOLEAN: {
      // sd-bus writes a D-Bus boolean as an int, so a bool here would be overrun.
      int v = 0;
      basic(type, &v);
      return DBusValue(type, v != 0);
    }
    case SD_BUS_TYPE_BYTE: {
      std::uint8_t v = 0;
      basic(type, &v);
      return DBusValue(type, std::uint64_t{v});
    }
    case SD_BUS_TYPE_INT16: {
      std::int16_t v = 0;
      basic(type, &v);
      return DBusValue(type, std::int64_t{v});
    }
    case SD_BUS_TYPE_UINT16: {
      std::uint16_t v = 0;
      basic(type, &v);
      return DBusValue(type, std::uint64_t{v});
    }
    case SD_BUS_TYPE_INT32: {
      std::int32_t v = 0;
      basic(type, &v);
      return DBusValue(type, std::int64_t{v});
    }
    case SD_BUS_TYPE_UINT32: {
      std::uint32_t v = 0;
      basic(type, &v);
      return DBusValue(type, std::uint64_t{v});
    }
    case SD_BUS_TYPE_INT64: {
      std::int64_t v = 0;
      basic(type, &v);
      return DBusValue(type, v);
    }
    case SD_BUS_TYPE_UINT64: {
      std::uint64_t v = 0;
      basic(type, &v);
      return DBusValue(type, v);
    }
    case SD_BUS_TYPE_DOUBLE: {
      double v = 0.0;
      basic(type, &v);
      return DBusValue(type, v);
    }
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
      const char* v = nullptr;
      basic(type, &v);
      // sd-bus hands out a pointer into the message; the copy lets the value outlive it.
      return DBusValue(type, std::string(v ? v : ""));
    }
    case SD_BUS_TYPE_UNIX_FD: {
      int v = -1;
      basic(type, &v);  // the descriptor stays the message's
      return DBusValue(type, std::monostate{});
    }
    case SD_BUS_TYPE_VARIANT: {
      check(sd_bus_message_enter_container(m, type, contents), "reading a D-Bus variant");
      // The variant leaves no trace in the result: one holding the uint32 5 returns type 'u' with
      // 5. It must still be exited, or the next read would start inside it.
      DBusValue inner = readAt(m, depth + 1);
      check(sd_bus_message_exit_container(m), "reading a D-Bus variant");
      return inner;
    }
    case SD_BUS_TYPE_ARRAY:
    case SD_BUS_TYPE_STRUCT:
    case SD_BUS_TYPE_DICT_ENTRY: {
      check(sd_bus_message_enter_container(m, type, contents), "reading a D-Bus container");
      DBusValue::List members;
      while (true) {
        // With false, this asks about the current container, not the whole message. An empty array
        // ends at once and still gets a List, so members() is not null for it.
        const int end = sd_bus_message_at_end(m, false);
        check(end, "reading a D-Bus container");
        if (end > 0) break;
        members.push_back(readAt(m, depth + 1));
      }
      check(sd_bus_message_exit_container(m), "reading a D-Bus container");
      return DBusValue(type, std::move(members));
    }
    default:
      throw DBusError({}, fmt::format("reading a D-Bus message: unknown type '{}'", type), EBADMSG);
  }
}

// Checks an entry so that callers may use [0].text() and [1] without tests of their own. Object
// paths pass as keys too, being text. The result refers into `entry`, which must outlive it.
const DBusValue::List& entryOf(const DBusValue& entry) {
  const DBusValue::List* kv = entry.members();
  if (entry.type() != SD_BUS_TYPE_DICT_ENTRY || !kv || kv->size() != 2 || !(*kv)[0].text())
    throw DBusError({}, "reading a D-Bus message: not a dictionary keyed by text", EBADMSG);
  return *kv;
}

DBusProperties propertiesOf(const DBusValue& dictionary) {
  if (dictionary.type() != SD_BUS_TYPE_ARRAY)
    throw DBusError({}, "reading a D-Bus message: not a dictionary", EBADMSG);
  DBusProperties out;
  for (const DBusValue& entry : *dictionary.members()) {
    const auto& kv = entryOf(entry);
    // When a key comes twice, the later value replaces the earlier one.
    out.insert_or_assign(*kv[0].text(), kv[1]);
  }
  return out;
}

}  // namespace

DBusValue DBusMessage::readValue() {
  return readAt(message_, 0);
}

std::string DBusMessage::readText() {
  DBusValue value = readValue();
  // The value has been consumed by now, so after a throw the next read starts behind it. A variant
  // holding text is accepted, as it reads as its contents.
  if (const std::string* t = value.text()) return *t;
  throw DBusError({}, "reading a D-Bus message: expected text", EBADMSG);
}

DBusProperties DBusMessage::readProperties() {
  return propertiesOf(readValue());
}

std::string_view DBusMessage::sender() const noexcept {
  // The view points into the message, so it must not be used after the last reference is dropped.
  const char* name = message_ ? sd_bus_message_get_sender(message_) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

void DBusMessage::skip() {
  check(sd_bus_message_skip(message_, nullptr), "skipping a D-Bus value");
}

DBusProperties DBusMessage::readProperties(std::span<const std::string_view> wanted) {
  const char* what = "reading a D-Bus property dictionary";
  check(sd_bus_message_enter_container(message_, SD_BUS_TYPE_ARRAY, "{sv}"), what);
  DBusProperties out;
  while (true) {
    // A result of 0 means that the array has no further entry, which ends the loop.
    const int entered = sd_bus_message_enter_container(message_, SD_BUS_TYPE_DICT_ENTRY, "sv");
    check(entered, what);
    if (entered == 0) break;
    const char* key = nullptr;  // points into the message: nothing is copied for a key skipped
    check(sd_bus_message_read_basic(message_, SD_BUS_TYPE_STRING, &key), what);
    const std::string_view name(key ? key : "");
    bool keep = false;
    for (std::string_view w : wanted) keep = keep || w == name;
    if (!keep) {
      check(sd_bus_message_skip(message_, "v"), what);
    } else {
      char type = 0;
      const char* contents = nullptr;
      check(sd_bus_message_peek_type(message_, &type, &contents), what);
      // Ruling out an empty signature here also makes signature[0] below valid.
      if (type != SD_BUS_TYPE_VARIANT || !contents || !*contents)
        throw DBusError({}, "reading a D-Bus message: a property that is not a variant", EBADMSG);
      // A signature of fixed-size types only is at most 255 of them: bounded. Text and arrays
      // are what a peer can make as large as a message.
      const std::string_view signature(contents);
      // Looks at the whole signature, not just its start: "(dd)" is read, while "(ds)" is kept as
      // 'r' without data because of the text inside.
      if (signature.find_first_of("sogav{") == std::string_view::npos) {
        out.insert_or_assign(std::string(name), readValue());
      } else {
        // A struct's signature opens with '(', but its type code is 'r', the one readValue() would
        // give.
        const char first =
            signature[0] == '(' ? static_cast<char>(SD_BUS_TYPE_STRUCT) : signature[0];
        check(sd_bus_message_skip(message_, "v"), what);
        out.insert_or_assign(std::string(name), DBusValue(first, std::monostate{}));
      }
    }
    // Each branch above has consumed the entry's variant, read or skipped; sd-bus refuses to leave
    // a container with contents unread.
    check(sd_bus_message_exit_container(message_), what);
  }
  check(sd_bus_message_exit_container(message_), what);
  return out;
}

std::vector<DBusManagedObject> DBusMessage::readManagedObjects() {
  // The whole tree is read before any of it is converted, so `all` must live as long as the
  // references taken from it below.
  const DBusValue all = readValue();
  if (all.type() != SD_BUS_TYPE_ARRAY)
    throw DBusError({}, "reading a D-Bus message: not an object listing", EBADMSG);
  std::vector<DBusManagedObject> out;
  for (const DBusValue& entry : *all.members()) {
    const auto& kv = entryOf(entry);
    DBusManagedObject object{*kv[0].text(), {}};
    if (kv[1].type() != SD_BUS_TYPE_ARRAY)
      throw DBusError({}, "reading a D-Bus message: not an interface listing", EBADMSG);
    for (const DBusValue& iface : *kv[1].members()) {
      const auto& ikv = entryOf(iface);
      object.interfaces.insert_or_assign(*ikv[0].text(), propertiesOf(ikv[1]));
    }
    // A path listed twice gives two objects, whereas an interface repeated within one object
    // replaces the earlier one.
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace zelmora::platform
