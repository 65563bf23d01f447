// The backend contract, checked against GeoClue2: the real GeoClue 2.6 on a private system bus,
// fed by the test, with the demo agent.
#include <gtest/gtest.h>

#include <memory>

#include "positioning/backend_conformance.h"
#include "support/geoclue_service.h"
#include "support/private_bus.h"
#include "support/require_program.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using zelmora::test::BackendCase;
using zelmora::test::BackendConformance;
using zelmora::test::BackendUnderTest;

namespace {

// Kept apart as a void function because gtest's skip leaves only the function it stands in, and
// does so with a plain return, which setUpGeoClue, returning a pointer, could not hold.
void requireGeoClue() {
  ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::geoclueUnavailable());
}

class GeoClueBackend : public BackendUnderTest {
 public:
  GeoClueBackend() : service_(bus_) {
    service_.start();
    // GeoClue holds a GetClient call until an agent is there; without one the backend would report
    // a failure instead of fixes.
    service_.startAgent();
  }
  std::unique_ptr<zpos::LocationBackend> make() override {
    return zpos::makeLocationBackend("geoclue:zelmora-conformance");
  }
  bool endsByItself() const override { return false; }

 private:
  // Must stay declared before service_, which is constructed from it and, members being destroyed
  // in reverse, goes first.
  zelmora::test::PrivateBus bus_;
  zelmora::test::GeoClueService service_;
};

std::unique_ptr<BackendUnderTest> setUpGeoClue() {
  requireGeoClue();
  // A skip inside requireGeoClue does not end this function, so it is asked for here, before any
  // bus or GeoClue is started.
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return nullptr;
  return std::make_unique<GeoClueBackend>();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(GeoClue, BackendConformance,
                         ::testing::Values(BackendCase{"geoclue", setUpGeoClue}),
                         zelmora::test::BackendCaseName());
