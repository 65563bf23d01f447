/// \file
/// The library's text type: a nullable, immutable, shared handle to UTF-8 text.
///
/// Every Text built from a C string or std::string is a new object, so identity and equality
/// are different questions: `==` compares content (two null texts are equal), while
/// isSameObject() tells whether two handles share one object. Setters that must ignore
/// "the very object they already hold" ask the second question.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/object.h"

namespace zelmora::platform {

/// The object behind a Text; its description is the text itself.
class ZELMORA_EXPORT TextObject final : public Object {
 public:
  /// An object holding value, which never changes afterwards.
  explicit TextObject(std::string value) : value_(std::move(value)) {}
  /// The UTF-8 bytes held.
  const std::string& value() const noexcept { return value_; }
  /// The text itself.
  std::string description() const override { return value_; }

 private:
  std::string value_;
};

/// A nullable, immutable, shared handle to UTF-8 text; `==` compares content, isSameObject()
/// identity. Copying a Text copies the handle, not the text: the copy is the same object.
class ZELMORA_EXPORT Text {
 public:
  /// The null text.
  Text() noexcept = default;
  /// The null text, so that nullptr stands for an absent text wherever a Text is taken.
  Text(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly, as an absent object
  /// A new object holding a copy of value's bytes; a null pointer gives the null text.
  Text(const char* value);  // NOLINT: a null pointer gives the null text
  /// A new object holding value (the empty string gives an empty text, not the null one).
  Text(std::string value);  // NOLINT
  /// A new object holding a copy of value.
  Text(std::string_view value);  // NOLINT
  /// A handle to that very object (null gives the null text): the way to share one text.
  explicit Text(std::shared_ptr<const TextObject> object) noexcept : rep_(std::move(object)) {}

  /// Whether this is the null text (the empty text is not).
  bool isNull() const noexcept { return rep_ == nullptr; }
  /// True unless this is the null text.
  explicit operator bool() const noexcept { return rep_ != nullptr; }

  /// The content; the empty string for the null text.
  const std::string& str() const noexcept;
  /// str() as a view.
  std::string_view view() const noexcept { return str(); }
  /// str() as a NUL-terminated C string; "" for the null text, never a null pointer.
  const char* c_str() const noexcept { return str().c_str(); }

  /// Whether both handles share one object (two null texts do).
  bool isSameObject(const Text& other) const noexcept { return rep_ == other.rep_; }

  /// The shared object, to put the text where an Object is expected; null for the null text.
  const std::shared_ptr<const TextObject>& object() const noexcept { return rep_; }

  /// The text an object stands for, if it is a text object; null otherwise.
  static Text fromObject(const std::shared_ptr<const Object>& object);

  /// Whether both hold the same bytes; two null texts are equal, and the null text equals no
  /// other (not even the empty one).
  friend bool operator==(const Text& a, const Text& b) noexcept {
    if (a.rep_ == b.rep_) return true;
    if (!a.rep_ || !b.rep_) return false;
    return a.rep_->value() == b.rep_->value();
  }

 private:
  std::shared_ptr<const TextObject> rep_;
};

/// The length in bytes (1 to 4) of the well-formed UTF-8 sequence that starts at bytes[at], or
/// 0 when none does: a stray continuation byte, a sequence cut short by the end of bytes, an
/// overlong form, a surrogate half (U+D800 to U+DFFF) or a value above U+10FFFF. `at` must be
/// below bytes.size().
ZELMORA_EXPORT std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) noexcept;

/// Whether the bytes are well-formed UTF-8: a sequence of utf8SequenceLength() after another
/// to their end. The empty text is.
ZELMORA_EXPORT bool isValidUtf8(std::string_view bytes) noexcept;

/// Appends `text` to `out` as XML 1.0 character data or attribute value: `&`, `<`, `>`, `"` and
/// `'` as entities, tab, newline and carriage return as character references, and what XML
/// cannot hold at all (the other control characters, DEL, U+FFFE, U+FFFF) and every byte that
/// begins no whole UTF-8 sequence (utf8SequenceLength() 0) as U+FFFD, so that hostile text can
/// neither end an element nor make the file unreadable.
ZELMORA_EXPORT void appendXmlEscaped(std::string& out, std::string_view text);

}  // namespace zelmora::platform

/// Hashes a Text by content, agreeing with its `==`, so texts serve as keys of unordered
/// containers.
template <>
struct std::hash<zelmora::platform::Text> {
  /// The hash of the bytes; a fixed value for the null text.
  std::size_t operator()(const zelmora::platform::Text& t) const noexcept {
    return t.isNull() ? 0x9e3779b9u : std::hash<std::string>{}(t.str());
  }
};
