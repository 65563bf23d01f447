// printf-style formatting with one addition, "%@", which prints an object's description()
// ("(null)" for an absent object). It serves the log, the library's own texts and the
// translated formats read from message catalogs.
//
// Arguments are captured with their types, so a format read at run time can never make the
// formatter read an argument as the wrong type: a conversion whose argument is missing or of
// another kind is copied to the output as it stands, and "%n" is never honoured. Given the
// argument printf would be given, every conversion prints what glibc's printf prints in the
// C locale, whatever the program's locale: integers at their own width after C's promotions
// (%x of the int -1 is "ffffffff"), narrowed by "hh" and "h", widened by "l", "ll", "q", "L",
// "j", "z" and "t"; "'" groups nothing, as in the C locale. Widths and precisions above
// 100000 are taken as 100000, so that a hostile format cannot ask for gigabytes.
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

  // Integers keep the width C's default promotions give them: anything narrower than int
  // becomes an int (so a char prints as printf prints a char), the rest keep their own.
  template <std::integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v)
  noexcept {  // NOLINT
    if constexpr (sizeof(T) < sizeof(int)) {
      kind_ = Kind::Signed;
      bytes_ = sizeof(int);
      i_ = static_cast<int>(v);
    } else if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      bytes_ = sizeof(T);
      i_ = v;
    } else {
      kind_ = Kind::Unsigned;
      bytes_ = sizeof(T);
      u_ = v;
    }
  }
  FormatArg(bool v) noexcept : kind_(Kind::Signed), bytes_(sizeof(int)), i_(v ? 1 : 0) {}  // NOLINT
  FormatArg(double v) noexcept : kind_(Kind::Double), d_(v) {}                             // NOLINT
  FormatArg(float v) noexcept : kind_(Kind::Double), d_(v) {}                              // NOLINT
  FormatArg(const char* v) noexcept                                                        // NOLINT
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
  // The width in bytes of an integer argument after the promotions: 4 or 8.
  std::size_t integerBytes() const noexcept { return bytes_; }
  unsigned long long asUnsigned() const noexcept { return u_; }
  double asDouble() const noexcept { return d_; }
  std::string_view asString() const noexcept { return s_; }
  bool isNullString() const noexcept { return null_; }
  const void* asPointer() const noexcept { return p_; }
  const Object* asObject() const noexcept { return o_; }

 private:
  Kind kind_;
  std::uint8_t bytes_ = 0;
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

// The kinds of argument a format consumes, in order, one letter per argument: 'i' an integer
// (also each '*' width or precision), 'f' floating point, 's' a string, 'p' a pointer, '@' an
// object. A conversion the formatter does not perform (see canPerformFormat) consumes nothing
// and adds nothing. Two formats with the same signature take the same arguments.
ZELMORA_EXPORT std::string formatSignature(std::string_view format);

// Whether the formatter performs every conversion in the format, instead of copying any of
// them out as written: no "%n", no positional "%1$d", no wide "%ls" or "%lc", no "%La", no
// unknown conversion or length, and no "%" cut short at the end.
ZELMORA_EXPORT bool canPerformFormat(std::string_view format) noexcept;

// Why a translation of a format may not stand in for it.
enum class FormatTranslationProblem : std::uint8_t {
  None,                   // usable
  InvalidUtf8,            // the translation is not valid UTF-8
  UnperformedConversion,  // the formatter would copy one of its conversions out as written
  DifferentArguments,     // it consumes other arguments, or the same in another order
};

// Checks a translation of `original` before it is used in its place.
ZELMORA_EXPORT FormatTranslationProblem checkFormatTranslation(std::string_view original,
                                                               std::string_view translation);

}  // namespace zelmora::platform
