#include "zelmora/platform/bundle.h"

#include <langinfo.h>
#include <libintl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "environment_watch.h"
#include "install_dirs.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/log.h"

// glibc's count of changes to the message catalogs' settings, raised by textdomain(),
// bindtextdomain() and setlocale(); programs that cache translations are meant to watch it.
extern "C" int _nl_msg_cat_cntr;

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

// The answers gettext gave, kept per thread so that a lookup takes no lock: a console line
// asks for the same few keys on every fix, and gettext pays for the environment, the locale
// and its own locks each time. The answers stand for one locale: the cache is dropped as soon
// as any of what gettext goes by differs from when it was filled:
//   - $LANGUAGE, compared by content, since putenv() may change it in place (read through
//     an EnvironmentWatch, which calls getenv() only when the environment has changed);
//   - the name of this thread's LC_MESSAGES locale, which setlocale() and uselocale() change;
//   - glibc's count of catalog changes, which textdomain(), bindtextdomain(),
//     bind_textdomain_codeset() and setlocale() raise.
// Each check is a read and a short compare, far less than the lookup it saves. Keys are
// compared by content, not by address, since a caller may reuse a buffer for another key.
class LookupCache {
 public:
  struct Answer {
    // The translation, or null for the key itself: the caller's own pointer is answered then.
    const char* plain = nullptr;
    const char* format = nullptr;
    bool plainKnown = false, formatKnown = false;
  };

  // The answer for key in the current locale, a fresh one (all unknown) when not seen since the
  // locale last changed. The reference holds until the next call on this thread.
  Answer& find(const char* key) {
    if (!current()) {
      clear();
      restamp();
    } else if (answers_.size() >= kMostKeys) {
      clear();  // a program that makes its keys at run time: keep memory bounded
    }
    // Most keys are literals asked for again and again: their address finds them first, and
    // the text, compared with the key's own, confirms it.
    Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(key) >> 3) % kRecent];
    if (recent.key == key && std::strcmp(recent.entry->first.c_str(), key) == 0)
      return recent.entry->second;
    const std::string_view k(key);
    auto it = answers_.find(k);
    if (it == answers_.end()) it = answers_.emplace(std::string(k), Answer{}).first;
    recent = {key, &*it};
    return it->second;
  }

  // Whether the answers cached are still those gettext would give.
  bool current() {
    if (_nl_msg_cat_cntr != counter_) return false;
    const char* language = languageWatch_.value();
    if ((language != nullptr) != hasLanguage_ || (language && language_ != language)) return false;
    const char* messages = ::nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES));
    return messages_ == (messages ? messages : "");
  }

 private:
  static constexpr std::size_t kMostKeys = 512;
  static constexpr std::size_t kRecent = 8;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  void clear() {
    answers_.clear();
    for (Recent& r : recent_) r = {};
  }

  void restamp() {
    counter_ = _nl_msg_cat_cntr;
    const char* language = languageWatch_.value();
    hasLanguage_ = language != nullptr;
    language_ = language ? language : "";
    const char* messages = ::nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES));
    messages_ = messages ? messages : "";
  }

  EnvironmentWatch languageWatch_{"LANGUAGE"};  // getenv("LANGUAGE"), read again on a change
  int counter_ = -1;  // glibc's count starts at 0: the first find() stamps
  bool hasLanguage_ = false;
  std::string language_, messages_;
  using Answers = std::unordered_map<std::string, Answer, Hash, std::equal_to<>>;
  Answers answers_;  // its entries stay where they are until cleared
  struct Recent {
    const char* key = nullptr;
    Answers::value_type* entry = nullptr;
  };
  Recent recent_[kRecent];
};

// This thread's cache, made on its first lookup; none once the thread's objects are being
// destroyed (a lookup from a static destructor at exit), when the lookups go uncached.
struct CacheSlot {
  LookupCache* cache = nullptr;
  bool gone = false;
};
thread_local CacheSlot cacheSlot;  // trivially destroyed, so it is still there at exit

LookupCache* lookupCache() {
  if (cacheSlot.gone) return nullptr;
  if (!cacheSlot.cache) {
    struct Owner {
      ~Owner() {
        delete cacheSlot.cache;
        cacheSlot.cache = nullptr;
        cacheSlot.gone = true;
      }
    };
    thread_local Owner owner;
    cacheSlot.cache = new LookupCache;
  }
  return cacheSlot.cache;
}

// The uncached lookups, which the cache keeps the answers of.
const char* plainLookup(const char* key) noexcept {
  bindLibraryDomain();
  // gettext answers its argument itself when it has no translation.
  const char* translated = ::gettext(key);
  if (translated == key) translated = ::dgettext(Bundle::kDomain, key);
  if (translated == key || isValidUtf8(translated)) return translated;
  try {
    return refuse(key, translated, FormatTranslationProblem::InvalidUtf8);
  } catch (...) {
    return key;  // out of memory for the log line: the key is still the safe answer
  }
}

const char* plainLookupFormat(const char* key) {
  const char* translated = plainLookup(key);
  if (translated == key) return key;
  const FormatTranslationProblem problem = checkFormatTranslation(key, translated);
  return problem == FormatTranslationProblem::None ? translated : refuse(key, translated, problem);
}

// The cached answer, translated back to the caller's key when it is the key itself.
const char* answered(const char* cached, const char* key) noexcept {
  return cached ? cached : key;
}
const char* cachedAs(const char* answer, const char* key) noexcept {
  return answer == key ? nullptr : answer;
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
  LookupCache::Answer* answer = nullptr;
  try {
    if (LookupCache* cache = lookupCache()) answer = &cache->find(key);
  } catch (...) {
    // out of memory for the cache: gettext still answers
  }
  if (!answer) return plainLookup(key);
  if (!answer->plainKnown) {
    answer->plain = cachedAs(plainLookup(key), key);
    answer->plainKnown = true;
  }
  return answered(answer->plain, key);
}

const char* Bundle::lookupFormat(const char* key) const {
  if (!key || !*key) return key;
  LookupCache* cache = lookupCache();
  if (!cache) return plainLookupFormat(key);
  LookupCache::Answer& answer = cache->find(key);
  if (!answer.formatKnown) {
    answer.format = cachedAs(plainLookupFormat(key), key);
    answer.formatKnown = true;
  }
  return answered(answer.format, key);
}

Text Bundle::localizedString(const char* key) const {
  return Text(lookup(key));
}

Text Bundle::localizedFormat(const char* key) const {
  return Text(lookupFormat(key));
}

}  // namespace zelmora::platform
