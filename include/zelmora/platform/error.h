// A failure reported by a platform service: the domain that names the service, an integer
// code within that domain, and a text for people. The location manager's codes are below.
#pragma once

#include <string>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

class ZELMORA_EXPORT Error final : public Object {
 public:
  Error(Text domain, long code, Text localizedDescription);
  ~Error() override;

  const Text& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const Text& localizedDescription() const noexcept { return description_; }

  // "Error Domain=zelmora.location Code=4 "cannot read …""
  std::string description() const override;

 private:
  Text domain_;
  long code_;
  Text description_;
};

}  // namespace zelmora::platform
