// printf-style formatting with one addition, "%@", which prints an object's description()
// ("(null)" for an absent object). It serves the log, the library's own texts and the
// translated formats read from message catalogs.
//
// Arguments are captured with their types, so a format read at run time can never make the
// formatter read an argument as the wrong type: a conversion whose argument is missing or of
// another kind is copied to the output as it stands, and "%n" is never honoured.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

// One captured argument. It refers to, and does not own, what it was built from, so it lives
// only for the duration of the format() call that it was made for.
class FormatArg {
 public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Double, String, Pointer, Object };

  template <std::signed_integral T>
  FormatArg(T v) noexcept : kind_(Kind::Signed), i_(v) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v)
  noexcept : kind_(Kind::Unsigned), u_(v) {}                                              // NOLINT
  FormatArg(bool v) noexcept : kind_(Kind::Signed), i_(v ? 1 : 0) {}                      // NOLINT
  FormatArg(char v) noexcept : kind_(Kind::Signed), i_(static_cast<unsigned char>(v)) {}  // NOLINT
  FormatArg(double v) noexcept : kind_(Kind::Double), d_(v) {}                            // NOLINT
  FormatArg(float v) noexcept : kind_(Kind::Double), d_(v) {}                             // NOLINT
  FormatArg(const char* v) noexcept                                                       // NOLINT
      : kind_(Kind::String), s_(v ? std::string_view(v) : std::string_view()), null_(!v) {}
  FormatArg(std::string_view v) noexcept : kind_(Kind::String), s_(v) {}    // NOLINT
  FormatArg(const std::string& v) noexcept : kind_(Kind::String), s_(v) {}  // NOLINT
  FormatArg(const Text& v) noexcept                                         // NOLINT
      : kind_(Kind::String), s_(v.view()), null_(v.isNull()) {}
  FormatArg(const Object* v) noexcept : kind_(Kind::Object), o_(v) {}   // NOLINT
  FormatArg(const Object& v) noexcept : kind_(Kind::Object), o_(&v) {}  // NOLINT
  template <typename T>
  requires std::derived_from<T, Object> FormatArg(const std::shared_ptr<T>& v)
  noexcept : kind_(Kind::Object), o_(v.get()) {}  // NOLINT
  template <typename T>
  requires(std::derived_from<T, Object> && !std::same_as<std::remove_cv_t<T>, Object>)
      FormatArg(T* v)
  noexcept : kind_(Kind::Object), o_(v) {}  // NOLINT
  template <typename T>
  requires std::derived_from<T, Object> FormatArg(const T& v)
  noexcept : kind_(Kind::Object), o_(&v) {}                                 // NOLINT
  FormatArg(const void* v) noexcept : kind_(Kind::Pointer), p_(v) {}        // NOLINT
  FormatArg(std::nullptr_t) noexcept : kind_(Kind::Object), o_(nullptr) {}  // NOLINT

  Kind kind() const noexcept { return kind_; }
  long long asSigned() const noexcept { return i_; }
  unsigned long long asUnsigned() const noexcept { return u_; }
  double asDouble() const noexcept { return d_; }
  std::string_view asString() const noexcept { return s_; }
  bool isNullString() const noexcept { return null_; }
  const void* asPointer() const noexcept { return p_; }
  const Object* asObject() const noexcept { return o_; }

 private:
  Kind kind_;
  union {
    long long i_;
    unsigned long long u_;
    double d_;
    const void* p_;
    const Object* o_;
  };
  std::string_view s_;
  bool null_ = false;
};

// Formats with arguments already captured.
ZELMORA_EXPORT std::string vformat(std::string_view format, std::span<const FormatArg> args);

// Formats like printf, with "%@" for objects.
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return vformat(fmt, {});
  } else {
    const FormatArg captured[] = {FormatArg(args)...};
    return vformat(fmt, captured);
  }
}

// The kinds of argument a format consumes, in order: one letter a conversion ('i' integer,
// 'f' floating point, 's' string, 'p' pointer, '@' object, '?' a conversion that is not
// understood), with '*' widths and precisions as 'i'. Two formats that give the same
// signature take the same arguments.
ZELMORA_EXPORT std::string formatSignature(std::string_view format);

}  // namespace zelmora::platform
