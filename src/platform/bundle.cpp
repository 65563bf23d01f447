#include "zelmora/platform/bundle.h"

#include <libintl.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "install_dirs.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/log.h"

namespace zelmora::platform {

namespace {

std::once_flag boundOnce;

void bindLibraryDomain() {
  std::call_once(boundOnce, [] {
    ::bindtextdomain(Bundle::kDomain, catalogDirectory().c_str());
    ::bind_textdomain_codeset(Bundle::kDomain, "UTF-8");
  });
}

// The translations refused so far, each with its key: a refusal is logged once per process,
// and again only if the catalog offers another bad translation of that key.
struct Refusals {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>> seen;
};

Refusals& refusals() {
  static auto* r = new Refusals;
  return *r;
}

const char* why(FormatTranslationProblem problem) {
  switch (problem) {
    case FormatTranslationProblem::InvalidUtf8:
      return "it is not valid UTF-8";
    case FormatTranslationProblem::UnperformedConversion:
      return "it has a conversion that the formatter does not perform";
    case FormatTranslationProblem::DifferentArguments:
      return "its conversions differ from the original";
    case FormatTranslationProblem::None:
      break;
  }
  return "";
}

// Answers the key instead of `translated`, logging the first refusal of this translation.
const char* refuse(const char* key, const char* translated, FormatTranslationProblem problem) {
  bool first = false;
  {
    std::lock_guard lock(refusals().mutex);
    first = refusals().seen.emplace(key, translated).second;
  }
  if (!first) return key;
  if (problem == FormatTranslationProblem::InvalidUtf8)
    log("Ignoring the translation of \"%s\": %s", key, why(problem));  // bytes not worth showing
  else
    log("Ignoring the translation \"%s\" of \"%s\": %s", translated, key, why(problem));
  return key;
}

}  // namespace

Bundle& Bundle::mainBundle() {
  static Bundle bundle;
  return bundle;
}

void Bundle::setCatalogDirectory(const std::string& directory) {
  bindLibraryDomain();
  ::bindtextdomain(kDomain, directory.c_str());
}

const char* Bundle::lookup(const char* key) const noexcept {
  if (!key || !*key) return key;  // gettext answers the catalog header for ""
  bindLibraryDomain();
  // gettext answers its argument itself when it has no translation.
  const char* translated = ::gettext(key);
  if (translated == key) translated = ::dgettext(kDomain, key);
  if (translated == key || isValidUtf8(translated)) return translated;
  try {
    return refuse(key, translated, FormatTranslationProblem::InvalidUtf8);
  } catch (...) {
    return key;  // out of memory for the log line: the key is still the safe answer
  }
}

const char* Bundle::lookupFormat(const char* key) const {
  const char* translated = lookup(key);
  if (translated == key) return key;
  const FormatTranslationProblem problem = checkFormatTranslation(key, translated);
  return problem == FormatTranslationProblem::None ? translated : refuse(key, translated, problem);
}

Text Bundle::localizedString(const char* key) const {
  return Text(lookup(key));
}

Text Bundle::localizedFormat(const char* key) const {
  return Text(lookupFormat(key));
}

}  // namespace zelmora::platform
