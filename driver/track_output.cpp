/*
 * Passes one run's fixes to a track writer for each format asked for. open() fills the list all or
 * nothing, add() and lose() feed it, and close() empties it. Errors from adding or closing meet in
 * fail(), whose flag is never reset: one failed write stops later fixes for both files and makes
 * close() answer false.
 */
#include "track_output.h"

#include <cerrno>
#include <cstdio>

#include "zelmora/platform/log.h"

namespace zelmora::driver {

bool TrackOutputs::open(const ConsoleOptions& options) {
  const std::pair<const std::optional<std::string>*, tracks::TrackFormat> wanted[] = {
      {&options.gpx, tracks::TrackFormat::Gpx},
      {&options.geojson, tracks::TrackFormat::GeoJson},
  };
  std::vector<std::string> made;
  for (const auto& [path, format] : wanted) {
    if (!*path) continue;
    tracks::TrackOptions trackOptions;
    trackOptions.replace = options.force;
    try {
      writers_.push_back(std::make_unique<tracks::TrackWriter>(**path, format, trackOptions));
      made.push_back(**path);
    } catch (const tracks::TrackError& e) {
      platform::log("%s%s", e.what(), e.error() == EEXIST ? " (--force replaces it)" : "");
      writers_.clear();
      // A file this run made for the other option is its own to take back; one it replaced
      // with --force is gone either way.
      if (!options.force) {
        // With the GPX file made and the GeoJSON path taken, `made` holds just the GPX path.
        for (const auto& file : made) std::remove(file.c_str());
      }
      return false;
    }
  }
  return true;
}

void TrackOutputs::add(const positioning::Fix& fix) {
  if (failed_) return;
  try {
    for (auto& writer : writers_) writer->add(fix);
  } catch (const tracks::TrackError& e) {
    fail(e);
  }
}

void TrackOutputs::lose() noexcept {
  for (auto& writer : writers_) writer->lose();
}

bool TrackOutputs::close() {
  for (auto& writer : writers_) {
    // Caught per writer, so one failed close still lets the next writer close.
    try {
      writer->close();
    } catch (const tracks::TrackError& e) {
      fail(e);
    }
  }
  writers_.clear();
  return !failed_;
}

void TrackOutputs::fail(const tracks::TrackError& error) {
  platform::log("%s", error.what());
  if (failed_) return;
  // Set before the callback, so a failure during it cannot call it again.
  failed_ = true;
  if (onFailure_) onFailure_();
}

}  // namespace zelmora::driver
