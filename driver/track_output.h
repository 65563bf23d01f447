// --gpx and --geojson: the run's track files, opened before anything runs and closed however
// the run ends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "options.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/tracks/track.h"

namespace zelmora::driver {

class TrackOutputs {
 public:
  // Creates the files the options name; on failure says why in one line of the log (the
  // path and the system's reason, with a hint at --force for a file already there) and
  // answers false, leaving no file of its own behind.
  bool open(const ConsoleOptions& options);
  // Called once, the first time a write fails (said in the log already).
  void onFailure(std::function<void()> failed) { onFailure_ = std::move(failed); }

  void add(const positioning::Fix& fix);
  void lose() noexcept;
  // Flushes and closes every file; answers false when one failed (said in the log).
  bool close();
  bool failed() const noexcept { return failed_; }

 private:
  void fail(const tracks::TrackError& error);

  std::vector<std::unique_ptr<tracks::TrackWriter>> writers_;
  std::function<void()> onFailure_;
  bool failed_ = false;
};

}  // namespace zelmora::driver
