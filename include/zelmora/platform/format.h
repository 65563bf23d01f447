/// \file
/// printf-style formatting with one addition, "%@", which prints an object's description()
/// ("(null)" for an absent object). It serves the log, the library's own texts and the
/// translated formats read from message catalogs.
///
/// Arguments are captured with their types, so a format read at run time can never make the
/// formatter read an argument as the wrong type: a conversion whose argument is missing or of
/// another kind is copied to the output as it stands, and "%n" is never honoured. Given the
/// argument printf would be given, every conversion prints what glibc's printf prints in the
/// C locale, whatever the program's locale: integers at their own width after C's promotions
/// ("%x" of the int -1 is "ffffffff"), narrowed by "hh" and "h", widened by "l", "ll", "q",
/// "L", "j", "z" and "t"; "'" groups nothing, as in the C locale. Widths and precisions above
/// 100000 are taken as 100000, so that a hostile format cannot ask for gigabytes.
///
/// What each conversion takes, beyond what printf takes:
/// ~~~
/// %d %i %o %u %x %X %c    an integer or a bool; %c prints the integer's low byte
/// %f %F %e %E %g %G %a %A a double or float, or an integer at its value as a double;
///                         l or L changes nothing (a double's value either way), but
///                         %La is not performed
/// %s                      a string; the null string prints (null), or nothing under a
///                         precision below 6, as glibc does
/// %@                      an object's description(), or a string as it is; (null) for an
///                         absent object or the null string; the width and precision apply
///                         as for %s (the precision counts bytes)
/// %p                      a pointer, or an object's address: 0x and lowercase hex digits,
///                         (nil) for null
/// %%                      nothing: it prints % whatever its field (a * in it still takes
///                         its argument, as printf reads it)
/// ~~~
/// A `*` width or precision takes an integer argument before the conversion's own: a negative
/// width means left alignment, a negative precision means none, and either is taken within
/// -100000 to 100000. A conversion that the formatter performs (see canPerformFormat())
/// consumes every argument it names even when one of them does not fit and it is copied out,
/// so that the arguments a format takes never depend on their kinds; a conversion that it
/// does not perform consumes nothing.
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

/// One captured argument: its kind, and its value as C's default argument promotions hand it
/// to printf. It refers to, and does not own, what it was built from (a string's bytes, an
/// object), so it lives only for the duration of the format() call that it was made for.
///
/// The constructors are implicit, so that each argument of format() becomes one: every
/// integer, floating-point, string, pointer and Object type has its own.
class FormatArg {
 public:
  /// The kinds of value an argument holds; only the accessor of its kind is meaningful.
  enum class Kind : std::uint8_t {
    Signed,    ///< A signed integer, or any integer narrower than int: asSigned().
    Unsigned,  ///< An unsigned integer at least as wide as int: asUnsigned().
    Double,    ///< A double, or a float widened to one: asDouble().
    String,    ///< Bytes, or the null string: asString() and isNullString().
    Pointer,   ///< A pointer to anything but an Object: asPointer().
    Object,    ///< An object, or an absent one (null): asObject().
  };

  /// An integer other than bool. Integers keep the width C's default promotions give them:
  /// anything narrower than int becomes an int (so a char prints as printf prints a char), the
  /// rest keep their own. Kind::Signed for a signed type and for every type narrower than int,
  /// Kind::Unsigned for the other unsigned types.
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
  /// A bool, as printf is given one: the int 1 or 0.
  FormatArg(bool v) noexcept : kind_(Kind::Signed), bytes_(sizeof(int)), i_(v ? 1 : 0) {}  // NOLINT
  /// A double, Kind::Double; infinities and NaN print as glibc prints them (inf, nan).
  FormatArg(double v) noexcept : kind_(Kind::Double), d_(v) {}  // NOLINT
  /// A float, widened to double as printf is given it.
  FormatArg(float v) noexcept : kind_(Kind::Double), d_(v) {}  // NOLINT
  /// A NUL-terminated string, Kind::String, up to its first NUL; a null pointer is the null
  /// string.
  FormatArg(const char* v) noexcept  // NOLINT
      : kind_(Kind::String), s_(v ? std::string_view(v) : std::string_view()), null_(!v) {}
  /// The bytes of a view, Kind::String, NUL bytes included; never the null string.
  FormatArg(std::string_view v) noexcept : kind_(Kind::String), s_(v) {}  // NOLINT
  /// The bytes of a string, Kind::String, NUL bytes included; never the null string.
  FormatArg(const std::string& v) noexcept : kind_(Kind::String), s_(v) {}  // NOLINT
  /// The bytes of a text, Kind::String; the null text is the null string.
  FormatArg(const Text& v) noexcept  // NOLINT
      : kind_(Kind::String), s_(v.view()), null_(v.isNull()) {}
  /// An object, Kind::Object; null is an absent object.
  FormatArg(const Object* v) noexcept : kind_(Kind::Object), o_(v) {}  // NOLINT
  /// An object, Kind::Object.
  FormatArg(const Object& v) noexcept : kind_(Kind::Object), o_(&v) {}  // NOLINT
  /// The object a shared pointer holds, Kind::Object; null is an absent object.
  template <typename T>
  requires std::derived_from<T, Object> FormatArg(const std::shared_ptr<T>& v)
  noexcept : kind_(Kind::Object), o_(v.get()) {}  // NOLINT
  /// A pointer to an object of a class derived from Object: Kind::Object, not Kind::Pointer,
  /// so that "%@" prints it; null is an absent object.
  template <typename T>
  requires(std::derived_from<T, Object> && !std::same_as<std::remove_cv_t<T>, Object>)
      FormatArg(T* v)
  noexcept : kind_(Kind::Object), o_(v) {}  // NOLINT
  /// An object of a class derived from Object, Kind::Object.
  template <typename T>
  requires std::derived_from<T, Object> FormatArg(const T& v)
  noexcept : kind_(Kind::Object), o_(&v) {}  // NOLINT
  /// Any other pointer, Kind::Pointer, for "%p"; "%@" and "%s" refuse it.
  FormatArg(const void* v) noexcept : kind_(Kind::Pointer), p_(v) {}  // NOLINT
  /// nullptr: an absent object, which "%@" prints as "(null)" and "%p" as "(nil)".
  FormatArg(std::nullptr_t) noexcept : kind_(Kind::Object), o_(nullptr) {}  // NOLINT

  /// Which kind of value the argument holds.
  Kind kind() const noexcept { return kind_; }
  /// The value of a Kind::Signed argument, within the range of integerBytes() bytes.
  long long asSigned() const noexcept { return i_; }
  /// The width in bytes of an integer argument after the promotions: 4 or 8; 0 for the other
  /// kinds.
  std::size_t integerBytes() const noexcept { return bytes_; }
  /// The value of a Kind::Unsigned argument, within the range of integerBytes() bytes.
  unsigned long long asUnsigned() const noexcept { return u_; }
  /// The value of a Kind::Double argument.
  double asDouble() const noexcept { return d_; }
  /// The bytes of a Kind::String argument; empty for the null string and for the other kinds.
  std::string_view asString() const noexcept { return s_; }
  /// Whether a Kind::String argument is the null string (from a null C string or the null
  /// Text), which is not the empty one; false for the other kinds.
  bool isNullString() const noexcept { return null_; }
  /// The address of a Kind::Pointer argument, possibly null.
  const void* asPointer() const noexcept { return p_; }
  /// The object of a Kind::Object argument; null for an absent object.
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

/// Formats with arguments already captured, as format() does (see the file's description),
/// for a caller that holds them as a span. Arguments left over once the format ends are
/// ignored. Throws only what allocation or an object's description() throws.
ZELMORA_EXPORT std::string vformat(std::string_view format, std::span<const FormatArg> args);

/// Formats like printf, with "%@" for objects: each argument is captured as a FormatArg (see
/// there for what each type becomes) and the formatted text answered. The format may come
/// from outside, a message catalog say: a conversion whose argument is missing or of another
/// kind is copied out as written (see the file's description).
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return vformat(fmt, {});
  } else {
    const FormatArg captured[] = {FormatArg(args)...};
    return vformat(fmt, captured);
  }
}

/// The kinds of argument a format consumes, in order, one letter per argument: `i` an integer
/// (also each `*` width or precision), `f` floating point, `s` a string, `p` a pointer, `@` an
/// object. A conversion the formatter does not perform (see canPerformFormat()) consumes
/// nothing and adds nothing, its `*` included; "%%" adds only its `*`. Two formats with the
/// same signature take the same arguments. For example:
/// ~~~
/// " MSL%+.1f"  f        "%*.*f"     iif       "%d%%%s"  is
/// "%@ at %@"   @@       "%d%n%d"    ii        "plain"   (empty)
/// ~~~
ZELMORA_EXPORT std::string formatSignature(std::string_view format);

/// Whether the formatter performs every conversion in the format, instead of copying any of
/// them out as written: no "%n", no positional "%1$d", no wide "%ls" or "%lc", no "%La", no
/// unknown conversion or length, and no "%" cut short at the end. A format without
/// conversions, the empty one included, is performed. Even then a conversion whose argument
/// is missing or of another kind is copied out when the format is used.
ZELMORA_EXPORT bool canPerformFormat(std::string_view format) noexcept;

/// Why a translation of a format may not stand in for it; checkFormatTranslation() answers it.
enum class FormatTranslationProblem : std::uint8_t {
  None,                   ///< Usable.
  InvalidUtf8,            ///< The translation is not valid UTF-8 (see isValidUtf8()).
  UnperformedConversion,  ///< The formatter would copy one of its conversions out as written.
  DifferentArguments,     ///< It consumes other arguments, or the same in another order.
};

/// Checks a translation of `original` before it is used in its place. Answers the first
/// problem found, in the order the enumerators are declared, or None. Only the translation
/// must be performed; of the original, only the arguments it consumes count (its
/// formatSignature()), so that the literal text around the conversions, their flags and
/// their written widths and precisions may all change. A translation may not reorder the
/// arguments: a positional conversion ("%2$s") is an UnperformedConversion.
ZELMORA_EXPORT FormatTranslationProblem checkFormatTranslation(std::string_view original,
                                                               std::string_view translation);

}  // namespace zelmora::platform
