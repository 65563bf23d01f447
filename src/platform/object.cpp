/*
 * Builds the printable text of objects: the default description joins the dynamic type's
 * demangled, unqualified name with the object's address, and describe() extends this to null
 * pointers.
 */
#include "zelmora/platform/object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

namespace zelmora::platform {

std::string Object::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  // The demangler returns a malloc'd buffer, already copied into name; on failure it is null,
  // which free() accepts.
  std::free(demangled);
  // Library classes live in the global namespace; platform ones are shown without theirs.
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string Object::description() const {
  return fmt::format("<{}: {}>", className(), static_cast<const void*>(this));
}

std::string describe(const Object* object) {
  return object ? object->description() : "(null)";
}

}  // namespace zelmora::platform
