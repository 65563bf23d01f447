/// \file
/// The exception the library raises for a failure that the caller must not overlook: a name
/// that says what kind of failure it is, a reason for people, and optional user info.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// A named failure with a reason, thrown as a C++ exception.
class ZELMORA_EXPORT Exception : public std::exception {
 public:
  /// An exception named name (e.g. "AbstractMethodNotImplemented") for reason, with optional
  /// user info (null for none); each is kept as given.
  Exception(Text name, Text reason, std::shared_ptr<const Dictionary> userInfo = nullptr);
  ~Exception() override;

  /// What kind of failure it is, for handlers that tell kinds apart.
  const Text& name() const noexcept { return name_; }
  /// Why it happened, for people.
  const Text& reason() const noexcept { return reason_; }
  /// More about the failure; null when there is none.
  const std::shared_ptr<const Dictionary>& userInfo() const noexcept { return userInfo_; }

  /// The reason, for handlers that only know std::exception.
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  Text name_;
  Text reason_;
  std::shared_ptr<const Dictionary> userInfo_;
};

}  // namespace zelmora::platform
