// A list of backends used as one, best first (SETTING,SETTING,...): the registry makes it for a
// setting that names several, and the automatic choice for the services it found. Not part of
// the installed interface; exported for the tests, which build lists of their own backends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/export.h"
#include "zelmora/positioning/location_manager.h"

namespace zelmora::positioning {

// How long a started member may say nothing at all before the list passes it over.
inline constexpr std::chrono::milliseconds kListSilence{10000};

// The parts of a setting, split at each comma that a scheme name follows (the registry's and
// "auto", then ':', '?', ',' or the end); one part for a setting that is not a list. The views
// point into `text`.
ZELMORA_EXPORT std::vector<std::string_view> splitLocationList(std::string_view text);

// The backend of a list setting of two parts or more; throws BadLocationSetting naming the part
// that cannot be understood.
std::unique_ptr<LocationBackend> makeListBackend(std::string_view text);

// A list of the given backends, best first, named `name`; `silence` is how long a started one
// may say nothing before it is passed over (above 0). Throws std::invalid_argument for an
// empty list or a null member.
ZELMORA_EXPORT std::unique_ptr<LocationBackend> makeChainBackend(
    std::vector<std::unique_ptr<LocationBackend>> members, std::string name,
    std::chrono::milliseconds silence = kListSilence);

}  // namespace zelmora::positioning
