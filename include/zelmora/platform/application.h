/// \file
/// The application object: where errors that nobody else handles are shown to the user. The
/// library creates none; a program installs its own, and without one presenting an error does
/// nothing.
#pragma once

#include <memory>

#include "zelmora/platform/error.h"
#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// The interface of a program's application object, which shows errors to the user. One may
/// be installed per process.
class ZELMORA_EXPORT Application {
 public:
  /// Destroyed when the last reference goes (the installed one included).
  virtual ~Application();

  /// Shows the error to the user. May be called on any thread the caller runs on (the run
  /// loop's, for location errors); error may be null if a caller hands over null. The answer
  /// tells whether the error was shown.
  virtual bool presentError(const std::shared_ptr<const Error>& error) = 0;

  /// The installed application object, null when there is none. Safe from any thread.
  static std::shared_ptr<Application> shared();
  /// Installs one (null removes it) and answers the one it replaces.
  static std::shared_ptr<Application> setShared(std::shared_ptr<Application> application);
};

/// Hands the error to the installed application object; false and nothing else without one.
ZELMORA_EXPORT bool presentError(const std::shared_ptr<const Error>& error);

}  // namespace zelmora::platform
