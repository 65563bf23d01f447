/// \file
/// A failure reported by a platform service: the domain that names the service, an integer
/// code within that domain, and a text for people. The location manager's codes are below.
#pragma once

#include <string>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// An immutable failure report: domain, code and a text for people.
class ZELMORA_EXPORT Error final : public Object {
 public:
  /// An error of code within domain (e.g. "zelmora.location", 4), described for people by
  /// localizedDescription; each is kept as given.
  Error(Text domain, long code, Text localizedDescription);
  ~Error() override;

  /// The service the code belongs to, as a dotted name ("zelmora.location").
  const Text& domain() const noexcept { return domain_; }
  /// The failure within the domain; its meaning is the domain's (any long, negative too).
  long code() const noexcept { return code_; }
  /// A sentence for people, in the user's language where the service translates it.
  const Text& localizedDescription() const noexcept { return description_; }

  /// "Error Domain=zelmora.location Code=4 "cannot read …""
  std::string description() const override;

 private:
  Text domain_;
  long code_;
  Text description_;
};

}  // namespace zelmora::platform
