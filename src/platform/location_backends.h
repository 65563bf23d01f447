// The location manager's backends that the platform builds itself.
#pragma once

#include <memory>
#include <string>

#include "zelmora/platform/error.h"
#include "zelmora/platform/location.h"
#include "zelmora/platform/location_manager.h"

namespace zelmora::platform {

std::shared_ptr<const Error> makeLocationError(long code, std::string description);

// Replays an NMEA log at `speed` times the pace of its time stamps.
std::unique_ptr<LocationBackend> makeNmeaReplayBackend(std::string path, double speed,
                                                       std::string name);

// Reports one failure when started, then has nothing more to say.
std::unique_ptr<LocationBackend> makeFailingBackend(long code, std::string description,
                                                    std::string name);

}  // namespace zelmora::platform
