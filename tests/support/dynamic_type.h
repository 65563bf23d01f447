// The dynamic class of a shared object, for tests that check which class a factory made.
// typeid(*pointer) would do, but it evaluates operator*() inside typeid, which clang warns of.
#pragma once

#include <memory>
#include <typeinfo>

namespace zelmora::test {

template <typename T>
const std::type_info& dynamicType(const std::shared_ptr<T>& pointer) {
  const T& object = *pointer;
  return typeid(object);
}

}  // namespace zelmora::test
