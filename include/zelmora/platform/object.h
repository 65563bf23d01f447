/// \file
/// The root of every library object. Anything that a notification, a dictionary, a formatter
/// or the "%@" conversion may carry is an Object. Objects are shared through std::shared_ptr,
/// and two references name the same object only when their pointers are equal.
#pragma once

#include <memory>
#include <string>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// The root class: a text form, the dynamic class's name, and the way to one's own shared
/// reference.
class ZELMORA_EXPORT Object : public std::enable_shared_from_this<Object> {
 public:
  /// A new object; it is not owned by any std::shared_ptr until one takes it.
  Object() = default;
  /// A copy is a new object: it shares no ownership with the original.
  Object(const Object&) = default;
  /// Assigns nothing of the ownership: the object stays the same object.
  Object& operator=(const Object&) = default;
  /// Objects are destroyed when their last std::shared_ptr goes.
  virtual ~Object() = default;

  /// The object's text form. By default "<ClassName: 0x…>", the class being the dynamic one.
  virtual std::string description() const;

  /// Appends the very bytes of description() to out. By default it appends what description()
  /// answers; a class whose text is made for every logged update overrides it to write into
  /// the caller's string without a string of its own, and one that overrides description()
  /// alone stays right, since the default asks for its description().
  virtual void appendDescription(std::string& out) const;

  /// The demangled name of the object's dynamic class, without namespaces.
  std::string className() const;

 protected:
  /// shared_from_this() as the derived type T, which the object must be; the object must
  /// already be owned by a shared_ptr (std::bad_weak_ptr otherwise).
  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  /// As sharedAs(), for a const object.
  template <typename T>
  std::shared_ptr<const T> sharedAs() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
};

/// The text form of an object that may be absent: "(null)" for null.
ZELMORA_EXPORT std::string describe(const Object* object);

/// Appends describe(object) to out: "(null)" for null, else the object's appendDescription().
ZELMORA_EXPORT void appendDescribed(std::string& out, const Object* object);

}  // namespace zelmora::platform
