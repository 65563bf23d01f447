/// \file
/// Localised texts, looked up through GNU gettext.
///
/// A key is looked up first in the running program's own text domain, so that a program can
/// translate the library's texts, then in the library's domain "zelmora", whose catalogs are
/// installed with the library; without a translation the key itself is the text. The library
/// never calls setlocale() or textdomain(): choosing the language is the program's business.
#pragma once

#include <string>

#include "zelmora/platform/export.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// The running program's localised texts: the program's own gettext domain, then the library's.
class ZELMORA_EXPORT Bundle {
 public:
  /// The library's text domain.
  static constexpr const char* kDomain = "zelmora";

  /// The bundle of the running program.
  static Bundle& mainBundle();

  /// The translation of key, or key itself. A translation that is not valid UTF-8 is not used:
  /// the key is answered, and the refusal logged once.
  ///
  /// Answers are kept per thread and key (compared by content) for as long as the locale
  /// stays: each call checks $LANGUAGE, the name of the thread's LC_MESSAGES locale and
  /// glibc's count of catalog changes (raised by setlocale(), textdomain() and
  /// bindtextdomain()), and drops what it kept when any differs. A program that replaces a
  /// catalog file on disk without one of these calls keeps seeing the old texts, as gettext
  /// itself does once it has read a file.
  Text localizedString(const char* key) const;

  /// As localizedString(), for a key that is a format: a translation is used only when the
  /// formatter performs every conversion in it and it consumes the same arguments as the key,
  /// in the same order and of the same kinds (see checkFormatTranslation in format.h);
  /// otherwise the key is answered. Each refused translation is logged once per process.
  Text localizedFormat(const char* key) const;

  /// As localizedString(), answering gettext's own storage, which lives as long as the
  /// process, or key itself (null and "" answer themselves).
  const char* lookup(const char* key) const noexcept;
  /// As localizedFormat(), answering gettext's own storage or key itself.
  const char* lookupFormat(const char* key) const;

  /// Where the library's catalogs are read from: $ZELMORA_LOCALEDIR when set, else the
  /// catalogs installed with the library, found from where the library itself was loaded (so
  /// an install moved to another prefix keeps them), else the directory configured at build
  /// time. A program or a test may point the library elsewhere.
  static void setCatalogDirectory(const std::string& directory);

 private:
  Bundle() = default;
};

}  // namespace zelmora::platform
