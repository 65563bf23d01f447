// The library's text type: a nullable, immutable, shared handle to UTF-8 text.
//
// Every Text built from a C string or std::string is a new object, so identity and equality
// are different questions: `==` compares content (two null texts are equal), while
// isSameObject() tells whether two handles share one object. Setters that must ignore
// "the very object they already hold" ask the second question.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/object.h"

namespace zelmora::platform {

// The object behind a Text; its description is the text itself.
class ZELMORA_EXPORT TextObject final : public Object {
 public:
  explicit TextObject(std::string value) : value_(std::move(value)) {}
  const std::string& value() const noexcept { return value_; }
  std::string description() const override { return value_; }

 private:
  std::string value_;
};

class ZELMORA_EXPORT Text {
 public:
  Text() noexcept = default;
  Text(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly, as an absent object
  Text(const char* value);          // NOLINT: a null pointer gives the null text
  Text(std::string value);          // NOLINT
  Text(std::string_view value);     // NOLINT
  explicit Text(std::shared_ptr<const TextObject> object) noexcept : rep_(std::move(object)) {}

  bool isNull() const noexcept { return rep_ == nullptr; }
  explicit operator bool() const noexcept { return rep_ != nullptr; }

  // The content; the empty string for the null text.
  const std::string& str() const noexcept;
  std::string_view view() const noexcept { return str(); }
  const char* c_str() const noexcept { return str().c_str(); }

  // Whether both handles share one object (two null texts do).
  bool isSameObject(const Text& other) const noexcept { return rep_ == other.rep_; }

  // The shared object, to put the text where an Object is expected; null for the null text.
  const std::shared_ptr<const TextObject>& object() const noexcept { return rep_; }

  // The text an object stands for, if it is a text object; null otherwise.
  static Text fromObject(const std::shared_ptr<const Object>& object);

  friend bool operator==(const Text& a, const Text& b) noexcept {
    if (a.rep_ == b.rep_) return true;
    if (!a.rep_ || !b.rep_) return false;
    return a.rep_->value() == b.rep_->value();
  }

 private:
  std::shared_ptr<const TextObject> rep_;
};

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no sequence cut short,
// no overlong form, no surrogate half (U+D800 to U+DFFF) and nothing above U+10FFFF.
ZELMORA_EXPORT bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace zelmora::platform

template <>
struct std::hash<zelmora::platform::Text> {
  std::size_t operator()(const zelmora::platform::Text& t) const noexcept {
    return t.isNull() ? 0x9e3779b9u : std::hash<std::string>{}(t.str());
  }
};
