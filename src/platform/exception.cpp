/*
 * Takes over the name, reason and shared dictionary by move, so userInfo is shared, not
 * duplicated.
 */
#include "zelmora/platform/exception.h"

namespace zelmora::platform {

Exception::Exception(Text name, Text reason, std::shared_ptr<const Dictionary> userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

Exception::~Exception() = default;

}  // namespace zelmora::platform
