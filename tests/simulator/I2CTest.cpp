/*
 * Checks the I2C host calls of the simulator: the choice of bus speed, the host's internal
 * addresses, transfers to an expander, a sensor and an EEPROM, and the status of refused calls.
 * Each test works through one host handle that is opened before its body runs, and the helpers
 * write and read use that handle. Results are judged by the returned bytes and by
 * LibGetLastStatus, asked right after the call it belongs to. The devices keep state between
 * transfers, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kExpander = 0x20;
constexpr uint16_t kSensor = 0x48;
constexpr uint16_t kEeprom = 0x50;

class I2CTest : public SimulatorTest {
 public:
  void SetUp() override {
    SimulatorTest::SetUp();
    host = open(20004, 4);
    // A handle of 0 means the open failed; a fatal failure here keeps the test body from running
    // without a host.
    ASSERT_NE(host, 0u);
  }

  // Writes the bytes; the status.
  int32_t write(uint16_t address, const Bytes& data, bool stop = true) {
    // data() of an empty vector may or may not be null, so an empty transfer passes null
    // explicitly.
    I2CWrite(host, address, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()), stop);
    return LibGetLastStatus();
  }
  // Reads n bytes into a buffer filled with 0xEE; the buffer after the call.
  Bytes read(uint16_t address, uint32_t n, bool stop = true) {
    // Bytes the call leaves alone stay 0xEE and so show up in a comparison. The status is not
    // returned: a test that needs it asks LibGetLastStatus next.
    Bytes data(n, 0xEE);
    I2CRead(host, address, data.data(), n, stop);
    return data;
  }

  QvHandle host = 0;
};

TEST_F(I2CTest, SpeedsAreTheHighestSupportedNotAboveTheValue) {
  EXPECT_EQ(I2CGetSpeed(host), 100e3) << "the default";
  EXPECT_EQ(I2CGetSpeedMax(host), 1e6);
  // Values between two steps go down: 399e3 gives 100e3. Below the lowest step there is nothing to
  // go down to, so 1.0 and 9999.9 give 10e3.
  const struct {
    double value;
    double speed;
  } cases[] = {
      {10e3, 10e3},   {1.0, 10e3},     {9999.9, 10e3}, {99999.0, 10e3}, {100e3, 100e3}, {399e3, 100e3},
      {400e3, 400e3}, {999e3, 400e3},  {1e6, 1e6},     {5e6, 1e6},      {1e300, 1e6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(I2CVerifySpeed(host, c.value), c.speed) << c.value;
    EXPECT_EQ(LibGetLastStatus(), 0) << "verify " << c.value;
    EXPECT_EQ(I2CGetSpeed(host), 100e3) << "verifying changes nothing";
  }
  for (const auto& c : cases) {
    I2CSetSpeed(host, c.value);
    // Status 1 says the speed was set but adjusted: 399e3 sets 100e3 with status 1, 400e3 is met
    // exactly with status 0. Verifying gives 0 for both.
    EXPECT_EQ(LibGetLastStatus(), c.value == c.speed ? 0 : 1) << "set " << c.value;
    EXPECT_EQ(I2CGetSpeed(host), c.speed) << c.value;
  }

  // Start from a speed other than the default, so that a refused value falling back to 100e3 would
  // be noticed.
  I2CSetSpeed(host, 400e3);
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(I2CVerifySpeed(host, bad), 0.0) << bad;
    EXPECT_EQ(LibGetLastStatus(), -4) << "verify " << bad;
    I2CSetSpeed(host, bad);
    EXPECT_EQ(LibGetLastStatus(), -4) << "set " << bad;
    EXPECT_EQ(I2CGetSpeed(host), 400e3) << "a refused speed leaves the speed";
  }
}

TEST_F(I2CTest, InternalAddressesInTwoCalls) {
  // Null with room for 0 only asks for the count. The result is the total of 2 whatever the room:
  // with room for 1 a single address is stored, with room for 3 the last element keeps its filler.
  EXPECT_EQ(I2CGetInternalAddresses(host, nullptr, 0), 2u);
  std::vector<uint16_t> addresses(3, 0xEEEE);
  EXPECT_EQ(I2CGetInternalAddresses(host, addresses.data(), 1), 2u);
  EXPECT_EQ(addresses, (std::vector<uint16_t>{0x2C, 0xEEEE, 0xEEEE}));
  EXPECT_EQ(I2CGetInternalAddresses(host, addresses.data(), 3), 2u);
  EXPECT_EQ(addresses, (std::vector<uint16_t>{0x2C, 0x2D, 0xEEEE}));
}

TEST_F(I2CTest, TheExpanderKeepsTheLastByteWritten) {
  EXPECT_EQ(read(kExpander, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(write(kExpander, {0x01, 0x5A}), 0);
  // The expander has no position to advance, so each byte read repeats the last one written, 0x5A.
  EXPECT_EQ(read(kExpander, 2, false), (Bytes{0x5A, 0x5A}));
}

TEST_F(I2CTest, TheSensorTakesWritesAndReadsItsTemperature) {
  EXPECT_EQ(write(kSensor, {0x00}), 0);
  // The two bytes 0x19 0x80 repeat for as long as the read lasts; five bytes end in the middle of
  // the third pair.
  EXPECT_EQ(read(kSensor, 5), (Bytes{0x19, 0x80, 0x19, 0x80, 0x19}));
}

TEST_F(I2CTest, TheEepromPointerMovesWithEachByteAndWraps) {
  EXPECT_EQ(read(kEeprom, 3), (Bytes{0x00, 0x01, 0x02}));
  EXPECT_EQ(read(kEeprom, 2), (Bytes{0x03, 0x04})) << "a read goes on where the last ended";

  // A write's first byte addresses the memory, the rest is stored from there.
  EXPECT_EQ(write(kEeprom, {0xFE, 0xA0, 0xA1, 0xA2}), 0);
  // A write of one byte only sets the pointer. The write before stored 0xA0 at 0xFE, 0xA1 at 0xFF
  // and 0xA2 at 0x00, so a read from 0xFD gives the untouched 0xFD, those three, then 0x01.
  EXPECT_EQ(write(kEeprom, {0xFD}, false), 0);
  EXPECT_EQ(read(kEeprom, 5), (Bytes{0xFD, 0xA0, 0xA1, 0xA2, 0x01})) << "0xA2 went to address 0";

  // A read wraps too: from 0xFF, 257 bytes end at 0xFF again.
  EXPECT_EQ(write(kEeprom, {0xFF}), 0);
  const Bytes all = read(kEeprom, 257);
  EXPECT_EQ(all[0], 0xA1);
  EXPECT_EQ(all[1], 0xA2);
  EXPECT_EQ(all[2], 0x01);
  EXPECT_EQ(all[256], 0xA1);
}

TEST_F(I2CTest, RefusedTransfersChangeNothing) {
  const struct {
    const char* what;
    uint16_t address;
    uint32_t length;
    int32_t status;
  } cases[] = {
      {"internal 0x2C", 0x2C, 1, -12},
      {"internal 0x2D", 0x2D, 1, -12},
      {"bit error", 0x7E, 1, -14},
      {"nobody at 0x51", 0x51, 1, -15},
      {"nobody at 0x00", 0x00, 1, -15},
      {"nobody at 0x150", 0x150, 1, -15},
      {"too long", kEeprom, 65537, -4},
      {"too long for a refused address", 0x51, 0xFFFFFFFF, -4},
  };
  for (const auto& c : cases) {
    // A length beyond the longest transfer is refused before the buffer is
    // touched: a small one does.
    Bytes data(std::min<uint32_t>(c.length, 65537), 0x10);
    I2CWrite(host, c.address, data.data(), c.length, true);
    EXPECT_EQ(LibGetLastStatus(), c.status) << "write, " << c.what;
    I2CRead(host, c.address, data.data(), c.length, true);
    EXPECT_EQ(LibGetLastStatus(), c.status) << "read, " << c.what;
    EXPECT_EQ(data, Bytes(data.size(), 0x10)) << "a refused read writes nothing, " << c.what;
  }
  // The length is refused for a null buffer as well, with the same status.
  I2CRead(host, kEeprom, nullptr, 0xFFFFFFFF, true);
  EXPECT_EQ(LibGetLastStatus(), -4);
  // Had a refused write of 0x10 bytes reached the EEPROM, its first byte would have moved the
  // pointer to 0x10 and this read would not give 0x00.
  EXPECT_EQ(read(kEeprom, 1), Bytes{0x00}) << "the pointer did not move";
  EXPECT_EQ(read(kEeprom, 65536).size(), 65536u);
  EXPECT_EQ(LibGetLastStatus(), 0) << "the longest transfer";
}

TEST_F(I2CTest, EmptyTransfersProbeTheAddress) {
  // A transfer of no bytes still addresses the device, so it gives the same status as a real
  // transfer to that address would.
  const struct {
    uint16_t address;
    int32_t status;
  } cases[] = {{kExpander, 0}, {kSensor, 0}, {kEeprom, 0}, {0x2C, -12}, {0x7E, -14}, {0x51, -15}};
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.address, {}), c.status) << c.address;
    I2CRead(host, c.address, nullptr, 0, false);
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.address;
  }
  EXPECT_EQ(read(kExpander, 1), Bytes{0xFF}) << "a probe writes no byte";
  EXPECT_EQ(read(kEeprom, 1), Bytes{0x00}) << "a probe leaves the pointer";
  // Bytes to move need a buffer.
  I2CWrite(host, kEeprom, nullptr, 1, true);
  EXPECT_EQ(LibGetLastStatus(), -4);
  I2CRead(host, kEeprom, nullptr, 1, true);
  EXPECT_EQ(LibGetLastStatus(), -4);
}

TEST_F(I2CTest, AHoldingOpenStartsFromTheDefaults) {
  I2CSetSpeed(host, 1e6);
  // Stores 0x77 at 0x10 and leaves the pointer at 0x11, so both memory and pointer differ from
  // their defaults before the close.
  ASSERT_EQ(write(kEeprom, {0x10, 0x77}), 0);
  ASSERT_EQ(write(kExpander, {0x00}), 0);
  ObjClose(host);
  host = open(20004, 4);
  EXPECT_EQ(I2CGetSpeed(host), 100e3);
  EXPECT_EQ(read(kExpander, 1), Bytes{0xFF});
  EXPECT_EQ(read(kEeprom, 1), Bytes{0x00}) << "the pointer";
  // Points back at the changed cell; reading 0x10 there shows that the 0x77 is gone.
  ASSERT_EQ(write(kEeprom, {0x10}), 0);
  EXPECT_EQ(read(kEeprom, 1), Bytes{0x10}) << "the memory";
}

TEST_F(I2CTest, TheHandleMustBeAnOpenI2CHost) {
  ASSERT_EQ(SimCommand("plug 20010"), 0);
  const QvHandle second = open(20010, 4);
  EXPECT_EQ(I2CGetSpeedMax(second), 1e6) << "20010 is an I2C host too";
  const QvHandle scope = open(20001, 1);
  // An open handle of another instrument type gives -7, a number that is no handle gives -3. The
  // empty write would succeed as a probe on an I2C host, so its status here comes from the handle.
  const struct {
    const char* what;
    QvHandle handle;
    int32_t status;
  } cases[] = {{"oscilloscope", scope, -7}, {"unknown", 999, -3}};
  for (const auto& c : cases) {
    EXPECT_EQ(I2CGetSpeed(c.handle), 0.0);
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
    I2CWrite(c.handle, kEeprom, nullptr, 0, true);
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
  }
  ASSERT_EQ(SimCommand("unplug 20010"), 0);
  I2CRead(second, kEeprom, nullptr, 0, true);
  EXPECT_EQ(LibGetLastStatus(), -11) << "gone";
}

}  // namespace
}  // namespace simtest
