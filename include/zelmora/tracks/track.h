/// \file
/// TrackWriter: keeps a stream of fixes as a file a map program opens, GPX 1.1 or GeoJSON
/// (RFC 7946), that stays well-formed after every flush, so that a program killed at any
/// moment (a power cut aside) leaves a file that reads up to its last flush.
///
/// The writer appends each flush in place of the closing tail it wrote the time before (one
/// positioned write of the new points and the tail again, at the offset where the tail
/// began), rather than writing a temporary file and renaming it: a rename would rewrite the
/// whole track at every flush, and a long recording would cost more at each second than the
/// last. GPX: one `trk`, one `trkseg` per stretch of fix (a lost fix begins a new one), each
/// `trkpt` with `ele`, `time`, `fix`, `sat`, `hdop`, `vdop`, `pdop` where the fix has them, and
/// speed and course in an extension of the namespace kTrackExtensionNamespace. GeoJSON: a
/// FeatureCollection, one LineString Feature per segment, its times in the property
/// "coordTimes" (ISO 8601, UTC, one for each position); the segment still open is rewritten
/// whole at each flush, since its positions and its times are two lists that grow together.
///
/// A writer is used from one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "zelmora/platform/export.h"
#include "zelmora/positioning/fix.h"

namespace zelmora::tracks {

/// The namespace of the GPX extension that holds speed (`<zt:speed>`, metres per second) and
/// course (`<zt:course>`, degrees clockwise from true north) of a track point.
ZELMORA_EXPORT extern const char* const kTrackExtensionNamespace;

/// The file formats a TrackWriter writes.
enum class TrackFormat {
  Gpx,      ///< GPX 1.1.
  GeoJson,  ///< RFC 7946 GeoJSON.
};

/// A file that cannot be created or written; what() names the file and the reason, and
/// error() is the errno behind it.
class ZELMORA_EXPORT TrackError : public std::runtime_error {
 public:
  /// `message` is the whole text; `error` the errno, 0 when there is none.
  TrackError(const std::string& message, int error);
  /// The errno of the failed call, 0 when there is none.
  int error() const noexcept { return error_; }

 private:
  int error_;
};

/// What a writer keeps and when it writes.
struct TrackOptions {
  /// The track's name (GPX `trk/name`, GeoJSON property "name" of each feature); any text,
  /// escaped as each format needs. Empty: none.
  std::string name;
  /// Its description (GPX `trk/desc`, GeoJSON "description"); empty: none.
  std::string description;
  /// A fix less than this long after the last one kept (by the fixes' own times) is left
  /// out; zero keeps every one. The first fix of a segment is always kept.
  std::chrono::milliseconds minimumInterval{0};
  /// A fix less than this many metres (on the WGS 84 ellipsoid) from the last one kept is
  /// left out; zero or less keeps every one. The first of a segment is always kept.
  double minimumDistance = 0.0;
  /// A fix whose horizontal accuracy is worse (larger) than this many metres, or unknown, is
  /// left out; zero or less (the default) keeps any.
  double worstAccuracy = 0.0;
  /// The least time between two flushes that add() makes by itself: a point is written at
  /// the first add() at least this long after the last flush. Zero flushes at every add();
  /// a negative interval never by itself, only at flush() and close().
  std::chrono::milliseconds flushInterval{1000};
  /// Replace an existing file; without it, a file already there is an error (TrackError
  /// with EEXIST). A new file gets mode 0666 less the process's umask.
  bool replace = false;
};

/// See the file's description.
class ZELMORA_EXPORT TrackWriter {
 public:
  /// Creates (or with options.replace, truncates) `path` and writes an empty, well-formed
  /// track to it. Throws TrackError when the file cannot be created or written: a file
  /// already there without replace, a directory, a path not writable.
  TrackWriter(const std::string& path, TrackFormat format, TrackOptions options = {});
  /// Closes the file as close() does; an error is swallowed (call close() to see it).
  ~TrackWriter();
  TrackWriter(const TrackWriter&) = delete;
  TrackWriter& operator=(const TrackWriter&) = delete;

  /// Adds a fix; answers whether it was kept. Left out: a position not finite or outside
  /// [-90, 90] x [-180, 180]; exactly 0, 0 unless the fix's quality is Manual or Simulated
  /// (what a receiver without a fix reports); what the filters of TrackOptions leave out.
  /// Flushes when flushInterval has passed since the last flush. Throws TrackError when a
  /// write fails; after close(), throws std::logic_error.
  bool add(const positioning::Fix& fix);
  /// The fix is lost: the next fix kept begins a new segment. Twice is once.
  void lose() noexcept;
  /// Writes the points not yet written, and the closing tail after them. Throws TrackError.
  void flush();
  /// Flushes and closes the file; later calls do nothing. Throws TrackError.
  void close();

  /// The points kept so far.
  long pointCount() const noexcept;
  /// The segments begun so far (one that holds a point counts).
  long segmentCount() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmora::tracks
