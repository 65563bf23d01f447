/*
 * Wraps sd-bus results in C++ ownership and exceptions. A connection comes from openSystem, and
 * the property reads run on it. A negative sd-bus result ends up in DBusError::fromCall, directly
 * or, where an sd_bus_error may hold details to free, through throwCallError. The message and
 * connection handles each own one reference, which a move hands over, leaving null behind.
 */
#include "dbus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace zelmora::platform {

DBusError::DBusError(std::string name, const std::string& message, int errnum)
    : std::runtime_error(message), name_(std::move(name)), errnum_(errnum) {}

bool DBusError::isNoSuchPeer() const noexcept {
  // Compared with the D-Bus name only, not errnum_, so a failure that carries no name gives false.
  static constexpr const char* kAbsent[] = {
      SD_BUS_ERROR_SERVICE_UNKNOWN,   SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
      SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD,    SD_BUS_ERROR_UNKNOWN_PROPERTY,
  };
  for (const char* absent : kAbsent)
    if (name_ == absent) return true;
  return false;
}

DBusError DBusError::fromCall(const char* what, int r, const sd_bus_error* error) {
  if (error && sd_bus_error_is_set(error)) {
    int errnum = sd_bus_error_get_errno(error);
    // Keeps errnum positive even if the mapping yields nothing usable.
    if (errnum <= 0) errnum = EIO;
    return DBusError(
        error->name,
        fmt::format("{}: {}: {}", what, error->name, error->message ? error->message : ""), errnum);
  }
  // sd-bus returns negative errno values: r = -110 becomes 110, while an r that is not negative
  // falls back to EIO.
  const int errnum = r < 0 ? -r : EIO;
  return DBusError({}, fmt::format("{}: {}", what, std::strerror(errnum)), errnum);
}

DBusMessage& DBusMessage::operator=(DBusMessage&& other) noexcept {
  // Without this test, a self-move would drop the reference and then keep the pointer to it.
  if (this != &other) {
    sd_bus_message_unref(message_);
    message_ = std::exchange(other.message_, nullptr);
  }
  return *this;
}

DBusMessage::~DBusMessage() {
  sd_bus_message_unref(message_);
}

DBusConnection DBusConnection::openSystem() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) throw DBusError::fromCall("connecting to the system bus", r, nullptr);
  return DBusConnection(bus);
}

DBusConnection& DBusConnection::operator=(DBusConnection&& other) noexcept {
  if (this != &other) {
    // The old connection is flushed first, so messages still queued on it are written before it
    // closes.
    sd_bus_flush_close_unref(bus_);
    bus_ = std::exchange(other.bus_, nullptr);
  }
  return *this;
}

DBusConnection::~DBusConnection() {
  sd_bus_flush_close_unref(bus_);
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
  // Copied before the free below, since the caller owns the string sd-bus allocated.
  std::string result = value ? value : "";
  std::free(value);
  return result;
}

// The storage behind value must fit type: 'b' writes a whole int, not a bool.
void DBusConnection::getTrivialProperty(const char* destination, const char* path,
                                        const char* interface, const char* property, char type,
                                        void* value) const {
  sd_bus_error error{};  // all null, as SD_BUS_ERROR_NULL (a C compound literal)
  const int r = sd_bus_get_property_trivial(bus_, destination, path, interface, property, &error,
                                            type, value);
  if (r < 0) throwCallError(property, r, &error);
}

void DBusConnection::throwCallError(const char* what, int r, sd_bus_error* error) {
  // fromCall copies the name and text into its own strings, so error can be freed before the
  // throw.
  DBusError failure = DBusError::fromCall(what, r, error);
  sd_bus_error_free(error);
  throw failure;
}

}  // namespace zelmora::platform
