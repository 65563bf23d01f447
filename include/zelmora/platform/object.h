// The root of every library object. Anything that a notification, a dictionary, a formatter
// or the "%@" conversion may carry is an Object. Objects are shared through std::shared_ptr,
// and two references name the same object only when their pointers are equal.
#pragma once

#include <memory>
#include <string>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

class ZELMORA_EXPORT Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
  virtual ~Object();

  // The object's text form. By default "<ClassName: 0x…>", the class being the dynamic one.
  virtual std::string description() const;

  // The demangled name of the object's dynamic class, without namespaces.
  std::string className() const;

 protected:
  // shared_from_this() as the derived type; the object must already be owned by a shared_ptr.
  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <typename T>
  std::shared_ptr<const T> sharedAs() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
};

// The text form of an object that may be absent: "(null)" for null.
ZELMORA_EXPORT std::string describe(const Object* object);

}  // namespace zelmora::platform
