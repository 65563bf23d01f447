#include "zelmora/platform/bundle.h"

#include <libintl.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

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

struct Refusals {
  std::mutex mutex;
  std::set<std::string> keys;
};

Refusals& refusals() {
  static auto* r = new Refusals;
  return *r;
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
  const char* own = ::gettext(key);
  if (own != key) return own;
  return ::dgettext(kDomain, key);
}

const char* Bundle::lookupFormat(const char* key) const {
  const char* translated = lookup(key);
  if (translated == key) return key;
  if (formatSignature(translated) == formatSignature(key)) return translated;
  bool first = false;
  {
    std::lock_guard lock(refusals().mutex);
    first = refusals().keys.insert(key).second;
  }
  if (first)
    log("Ignoring the translation \"%s\" of \"%s\": its conversions differ from the original",
        translated, key);
  return key;
}

Text Bundle::localizedString(const char* key) const {
  return Text(lookup(key));
}

Text Bundle::localizedFormat(const char* key) const {
  return Text(lookupFormat(key));
}

}  // namespace zelmora::platform
