#include "zelmora/platform/object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "pointer_text.h"

namespace zelmora::platform {

namespace {

std::string demangledClassName(const std::type_info& type) {
  const char* mangled = type.name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  // Library classes live in the global namespace; platform ones are shown without theirs.
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

// The names demangled so far, per thread so that asking takes no lock: a description is made
// for every logged object, and demangling costs far more than the rest of it. A type's name
// never changes, so nothing is ever dropped; there are as many entries as classes described.
using NameCache = std::unordered_map<std::type_index, std::string>;

struct NameSlot {
  NameCache* names = nullptr;
  bool gone = false;  // the thread's objects are being destroyed: names are made afresh
};
thread_local NameSlot nameSlot;  // trivially destroyed, so it is still there at exit

NameCache* nameCache() {
  if (nameSlot.gone) return nullptr;
  if (!nameSlot.names) {
    struct Owner {
      ~Owner() {
        delete nameSlot.names;
        nameSlot.names = nullptr;
        nameSlot.gone = true;
      }
    };
    thread_local Owner owner;
    nameSlot.names = new NameCache;
  }
  return nameSlot.names;
}

// The latest type asked for on this thread and its cached name: a log line describes the same
// few classes again and again, and hashing a type hashes its mangled name. An entry of the
// cache is never erased while the cache lives, so the pointer stays good.
struct LatestName {
  const std::type_info* type = nullptr;
  const std::string* name = nullptr;
};
thread_local LatestName latestName;

// Calls f with the class name of type, demangled once per type and thread.
template <typename F>
auto withClassName(const std::type_info& type, F&& f) {
  NameCache* names = nameCache();
  if (!names) return f(demangledClassName(type));
  if (latestName.type == &type) return f(*latestName.name);
  auto it = names->find(type);
  if (it == names->end()) it = names->emplace(type, demangledClassName(type)).first;
  latestName = {&type, &it->second};
  return f(it->second);
}

}  // namespace

std::string Object::className() const {
  return withClassName(typeid(*this), [](const std::string& name) { return name; });
}

std::string Object::description() const {
  return withClassName(typeid(*this), [this](const std::string& name) {
    std::string text;
    text.reserve(name.size() + 24);
    text += '<';
    text += name;
    text += ": ";
    appendPointerText(text, this);
    text += '>';
    return text;
  });
}

void Object::appendDescription(std::string& out) const {
  out += description();
}

std::string describe(const Object* object) {
  return object ? object->description() : "(null)";
}

void appendDescribed(std::string& out, const Object* object) {
  if (object)
    object->appendDescription(out);
  else
    out += "(null)";
}

}  // namespace zelmora::platform
