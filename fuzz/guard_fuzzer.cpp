// The translated-format guard against a reference guard. The input is a key, a NUL byte and a
// translation (a catalog is outside input). The library must accept the translation exactly
// when the reference does: valid UTF-8, every conversion well defined, and the same arguments
// as the key in the same order; it must name the same reason for a refusal; and an accepted
// translation, formatted with arguments that fit the key, must consume exactly those.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "printf_reference.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/object.h"

namespace {

using zelmora::platform::FormatArg;
using zelmora::platform::FormatTranslationProblem;

void require(bool condition, const char* what, std::string_view key, std::string_view translation) {
  if (condition) return;
  std::fprintf(stderr, "%s\nkey: \"%.*s\"\ntranslation: \"%.*s\"\n", what,
               static_cast<int>(key.size()), key.data(), static_cast<int>(translation.size()),
               translation.data());
  __builtin_trap();
}

FormatTranslationProblem reference(std::string_view key, std::string_view translation) {
  if (!fuzzref::isUtf8(translation)) return FormatTranslationProblem::InvalidUtf8;
  const fuzzref::Reading reading = fuzzref::read(translation);
  if (!reading.allWellDefined) return FormatTranslationProblem::UnperformedConversion;
  if (fuzzref::signature(reading) != fuzzref::signature(fuzzref::read(key)))
    return FormatTranslationProblem::DifferentArguments;
  return FormatTranslationProblem::None;
}

class Described : public zelmora::platform::Object {
 public:
  std::string description() const override { return "<described>"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view key = input.substr(0, nul);
  const std::string_view translation = input.substr(nul + 1, 1024);

  const FormatTranslationProblem verdict =
      zelmora::platform::checkFormatTranslation(key, translation);
  require(verdict == reference(key, translation), "the guard disagrees with the reference", key,
          translation);
  if (verdict != FormatTranslationProblem::None) return 0;

  // Arguments of the kinds the key takes; a star gets a small width.
  static const Described object;
  std::vector<FormatArg> args;
  for (const char kind : zelmora::platform::formatSignature(key)) {
    switch (kind) {
      case 'i':
        args.emplace_back(3);
        break;
      case 'f':
        args.emplace_back(-12.345);
        break;
      case 's':
        args.emplace_back("text");
        break;
      case 'p':
        args.emplace_back(static_cast<const void*>(&object));
        break;
      default:
        args.emplace_back(object);
        break;
    }
  }
  // Formatted with one argument more than it takes, an accepted translation leaves exactly
  // that one unread: "%s" at the end then prints it.
  std::string probe(translation);
  probe += "%s";
  args.emplace_back("<unread>");
  const std::string out = zelmora::platform::vformat(probe, args);
  require(out.size() >= 8 && out.compare(out.size() - 8, 8, "<unread>") == 0,
          "an accepted translation consumed other arguments than the key", key, translation);
  return 0;
}
