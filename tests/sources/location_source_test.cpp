/*
 * Checks the location sources through their public calls: the base class's defaults and throwing
 * operations, the Bluetooth source's fixed answers and device listing, and what the factory
 * functions hand out. The notification center, the log sink and the paired-devices finder outlive
 * a single test, so scoped helpers and a fixture undo what a test installs there. Where no update
 * is expected, the main run loop runs first and the count is read afterwards.
 */
#include "zelmora/sources/location_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/watchdog.h"

#include <vector>

#include "support/log_capture.h"
#include "zelmora/platform/exception.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/sources/bluetooth_gps_source.h"
#include "zelmora/sources/core_location_source.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using zp::Text;

namespace {

// Counts update notifications for as long as it lives.
struct UpdateCounter {
  UpdateCounter() {
    // The callback holds this, so a counter must stay at the address where it was constructed; the
    // tests keep it as a local.
    id = zp::NotificationCenter::defaultCenter().addObserver(
        kZMLocationUpdate, nullptr, [this](const zp::Notification&) { ++count; });
  }
  // Without the removal, a later notification would increment the count of a destroyed object.
  ~UpdateCounter() { zp::NotificationCenter::defaultCenter().removeObserver(id); }
  zp::NotificationCenter::ObserverId id;
  int count = 0;
};

TEST(LocationSource, BaseAnswersItsDefaults) {
  auto source = std::make_shared<ZMLocationSource>();
  EXPECT_EQ(source->sourceName(), Text(""));
  // Null and empty are different states of a Text, so this is checked apart from the comparison
  // with the empty text.
  EXPECT_FALSE(source->sourceName().isNull());
  EXPECT_EQ(source->sourceType(), Text(""));
  // A double holds 2147483647 exactly, so plain equality is enough here.
  EXPECT_EQ(source->horizontalAccuracy(), 2147483647.0);
  EXPECT_EQ(source->verticalAccuracy(), 2147483647.0);
  EXPECT_FALSE(source->knowsCurrentCoordinates());
  EXPECT_EQ(source->currentCoordinates(), nullptr);
  EXPECT_FALSE(source->providesCoordinateUpdates());
}

TEST(LocationSource, NoSourceConvertsCoordinateText) {
  // The Core Location source gets a manager and backend of its own, which leaves the shared one
  // from the factory out of this test.
  std::vector<std::shared_ptr<ZMLocationSource>> sources = {
      std::make_shared<ZMLocationSource>(),
      ZMCoreLocationSource::create(
          zpos::LocationManager::create(zpos::makeLocationBackend("fixed:1,2"))),
      std::make_shared<ZMBluetoothGPSSource>()};
  const Text texts[] = {Text("E12' 30.5\" N45 15.25\" MSL100"), Text(nullptr), Text("")};
  for (const auto& source : sources) {
    for (const auto& text : texts) {
      // The class name in the message tells which of the three sources failed, since the same
      // lines run for all nine pairs of source and text.
      EXPECT_FALSE(source->canConvertCoordinateString(text)) << source->className();
      EXPECT_EQ(source->coordinateForString(text), nullptr) << source->className();
    }
  }
}

TEST(LocationSource, AbstractOperationsThrowWithTheirReasons) {
  struct Case {
    void (ZMLocationSource::*operation)();
    const char* reason;
  } cases[] = {
      {&ZMLocationSource::startCoordinateUpdates,
       "startLocationUpdates not implemented in subclass"},
      {&ZMLocationSource::stopCoordinateUpdates, "stopLocationUpdates not implemented in subclass"},
  };
  zelmora::test::LogCapture log;
  auto source = std::make_shared<ZMLocationSource>();
  for (const auto& c : cases) {
    try {
      ((*source).*c.operation)();
      // Reached only when the call returns normally. It records a failure without leaving the
      // loop, so the other operation is still tried.
      ADD_FAILURE() << "no exception for " << c.reason;
    } catch (const zp::Exception& e) {
      EXPECT_EQ(e.name(), Text("AbstractMethodNotImplemented"));
      EXPECT_EQ(e.reason(), Text(c.reason));
      EXPECT_EQ(e.userInfo(), nullptr);
    }
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(LocationSource, NotificationTextsEqualTheirNames) {
  EXPECT_EQ(kZMLocationUpdate.str(), "kZMLocationUpdate");
  EXPECT_EQ(kZMLocationSource.str(), "kZMLocationSource");
}

TEST(LocationSource, MemberlessClassesExist) {
  EXPECT_EQ(std::make_shared<ZMGPSDServer>()->className(), "ZMGPSDServer");
  EXPECT_EQ(std::make_shared<ZMGPSDClient>()->className(), "ZMGPSDClient");
}

// --- Bluetooth ---

TEST(BluetoothGPSSource, AnswersFixedValuesBeforeAndAfterStart) {
  UpdateCounter updates;
  auto source = std::make_shared<ZMBluetoothGPSSource>();
  // Round 0 checks the answers before any start and ends by starting; round 1 checks them after it
  // and starts a second time, so a repeated start is covered too.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(source->sourceName(), Text("BluetoothGPS"));
    EXPECT_EQ(source->sourceType(), Text("BluetoothGPS"));
    EXPECT_EQ(source->sourceAccuracy(), 0.1);
    EXPECT_EQ(source->horizontalAccuracy(), 2147483647.0);
    EXPECT_EQ(source->verticalAccuracy(), 2147483647.0);
    EXPECT_FALSE(source->knowsCurrentCoordinates());
    EXPECT_EQ(source->currentCoordinates(), nullptr);
    EXPECT_TRUE(source->providesCoordinateUpdates());
    EXPECT_NO_THROW(source->startCoordinateUpdates());
  }
  EXPECT_NO_THROW(source->stopCoordinateUpdates());
  // Lets work queued by the starts run. Without it, a count of 0 could just mean that an update
  // was still waiting.
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the source's backend to let the run loop go"));
  EXPECT_EQ(updates.count, 0);
}

class PairedDevices : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a finder never leaks into the next test.
  void TearDown() override { zp::BluetoothDevice::setPairedDevicesFinder(nullptr); }
};

TEST_F(PairedDevices, OneLinePerDeviceInOrderAndANewEmptyListEachTime) {
  auto devices = std::make_shared<zp::BluetoothDevice::List>();
  for (const char* name : {"one", "two", "three"}) {
    // The devices share one address and differ only in name.
    devices->push_back(std::make_shared<zp::BluetoothDevice>("AA:BB:CC:DD:EE:01", name));
  }
  // Capturing the shared pointer by value keeps the list alive for as long as the finder is
  // installed.
  zp::BluetoothDevice::setPairedDevicesFinder([devices] { return devices; });
  zelmora::test::LogCapture log;
  auto first = ZMBluetoothGPSSource::bluetoothGPSDevices();
  // A copy taken before the second listing, so lines logged by that call cannot disturb the count
  // of three.
  auto lines = log.lines();
  // An ASSERT, because the loop below indexes three lines.
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i], "device: " + (*devices)[i]->description());
  }
  auto second = ZMBluetoothGPSSource::bluetoothGPSDevices();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->empty());
  // Both lists are still held here, so different pointers prove different objects, not a reused
  // address.
  EXPECT_NE(first, second);
}

TEST_F(PairedDevices, NoServiceMeansNoLines) {
  zelmora::test::LogCapture log;
  // No list at all, as when there is no Bluetooth service to ask.
  zp::BluetoothDevice::setPairedDevicesFinder([] { return nullptr; });
  auto list = ZMBluetoothGPSSource::bluetoothGPSDevices();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->empty());
  zp::BluetoothDevice::setPairedDevicesFinder(
      [] { return std::make_shared<zp::BluetoothDevice::List>(); });
  ZMBluetoothGPSSource::bluetoothGPSDevices();
  // Covers both calls above: the finder that returns null and the one that returns an empty list.
  EXPECT_TRUE(log.lines().empty());
}

// --- Factory ---

TEST(SourceFactory, HandsOutTheSharedPlatformSourceAndNewBluetoothSources) {
  UpdateCounter updates;
  auto a = ZMLocationSource::locationSources();
  auto b = ZMLocationSource::locationSources();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  // The lists are separate objects, yet their single elements are the same source: pointers are
  // compared, not contents.
  EXPECT_EQ((*a)[0], (*b)[0]);
  EXPECT_EQ((*a)[0], ZMLocationSource::CoreLocationSource());
  EXPECT_EQ((*a)[0], ZMCoreLocationSource::coreLocationSource());
  // Both temporaries live until the end of the full expression, so the second source cannot reuse
  // the first one's address and pass for it.
  EXPECT_NE(ZMLocationSource::BluetoothGPSSource(), ZMLocationSource::BluetoothGPSSource());
  EXPECT_EQ(ZMLocationSource::avaliableSources(), nullptr);
  // The shared source is handed out with its updates not started.
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the source's backend to let the run loop go"));
  EXPECT_EQ(updates.count, 0);
  EXPECT_EQ((*a)[0]->currentCoordinates(), nullptr);
}

TEST(SourceFactory, KindsThatDoNotExistAnswerNull) {
  // Null and two unrelated classes: the answer must be null whatever the argument is.
  const std::shared_ptr<zp::Object> arguments[] = {nullptr, std::make_shared<ZMCoordinate>(),
                                                   std::make_shared<ZMBluetoothGPSSource>()};
  for (const auto& argument : arguments) {
    EXPECT_EQ(ZMLocationSource::GPSLocationSource(argument), nullptr);
    EXPECT_EQ(ZMLocationSource::GPSDLocatoinSource(argument), nullptr);
    EXPECT_EQ(ZMLocationSource::DNSLocationSource(argument), nullptr);
  }
  EXPECT_EQ(ZMLocationSource::IPLocationSource(), nullptr);
  EXPECT_EQ(ZMLocationSource::CityLocationSource(), nullptr);
  EXPECT_EQ(ZMLocationSource::AddressLocationSource(), nullptr);
}

}  // namespace
