/*
 * Drives ObjIO, a single call that reads a property by numeric id: it takes a handle, an id, an
 * input with its size, and an output with a length that is capacity going in and size coming out.
 * The fixture opens a generator, an oscilloscope and a third handle without verify data, and the
 * tests compare what each of them answers. The outcome is checked twice, by the returned bool and
 * by LibGetLastStatus, which has to be read before the next library call. Handle 0 serves one id,
 * 80, which finds a member of a combined instrument by its serial number.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

// Single characters rather than a string literal, so there is no terminating zero and sizeof gives
// the 10 bytes passed as the length.
const uint8_t kKey[] = {'Q', 'O', 'R', 'V', 'A', 'N', '-', 'S', 'I', 'M'};

// Gives the value as it lies in memory, so the width of T is part of the expectation:
// bytes<uint64_t>(65536) is 8 bytes long, while a deduced int would usually give 4. Name the type
// explicitly in new cases.
template <typename T>
std::vector<uint8_t> bytes(T value) {
  std::vector<uint8_t> b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// Sixteen bytes counting up from the low byte of the serial number: 20003 is 0x4E23, so they run
// from 0x23 to 0x32.
std::vector<uint8_t> verifyData(uint32_t serial) {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(serial + i));
  return b;
}

class ObjIOTest : public SimulatorTest {
 public:
  void SetUp() override {
    SimulatorTest::SetUp();
    generator = open(20003, 2);
    scope = open(20001, 1);
    unverified = LstOpenDeviceProtected(QV_IDKIND_SERIAL, 24584, 1, 4, kKey, sizeof kKey);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a zero
    // handle here.
    ASSERT_NE(unverified, 0u);
  }
  QvHandle generator = 0, scope = 0, unverified = 0;
};

TEST_F(ObjIOTest, PropertiesOfEachFunction) {
  struct Case {
    const char* what;
    // A pointer to member, resolved on the running fixture in the loop, lets the table name a
    // handle instead of copying its value.
    QvHandle ObjIOTest::*handle;
    uint32_t id;
    std::vector<uint8_t> value;  // empty with a status: refused
    int32_t status;
  } cases[] = {
      {"73 generator", &ObjIOTest::generator, 73, {1}, 0},
      {"74 generator", &ObjIOTest::generator, 74, bytes<uint64_t>(65536), 0},
      {"75 generator", &ObjIOTest::generator, 75, bytes<uint64_t>(240000000), 0},
      {"76 generator", &ObjIOTest::generator, 76, bytes<uint32_t>(25), 0},
      {"77 generator", &ObjIOTest::generator, 77, verifyData(20003), 0},
      {"78 generator", &ObjIOTest::generator, 78, bytes<uint32_t>(16), 0},
      {"79 generator", &ObjIOTest::generator, 79, bytes<uint32_t>(20003 ^ 0x5A5A5A5A), 0},
      {"81 generator", &ObjIOTest::generator, 81, {}, -2},
      {"24 generator", &ObjIOTest::generator, 24, {}, -2},
      {"73 oscilloscope", &ObjIOTest::scope, 73, {}, -2},
      {"75 oscilloscope", &ObjIOTest::scope, 75, {}, -2},
      {"76 oscilloscope", &ObjIOTest::scope, 76, bytes<uint32_t>(18), 0},
      {"77 oscilloscope", &ObjIOTest::scope, 77, verifyData(20001), 0},
      {"81 oscilloscope", &ObjIOTest::scope, 81, bytes<double>(20e6), 0},
      {"24 oscilloscope", &ObjIOTest::scope, 24, {}, -2},
      {"77 without verify data", &ObjIOTest::unverified, 77, {}, 0},
      {"78 without verify data", &ObjIOTest::unverified, 78, bytes<uint32_t>(0), 0},
      {"81 SX", &ObjIOTest::unverified, 81, bytes<double>(10e6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QvHandle h = this->*c.handle;
    // 99 is no size in the table, so finding it afterwards shows that a refused call left the
    // length alone.
    uint32_t size = 99;
    EXPECT_EQ(ObjIO(h, c.id, nullptr, 0, nullptr, &size), c.status == 0);
    EXPECT_EQ(LibGetLastStatus(), c.status);
    if (c.status != 0) {
      EXPECT_EQ(size, 99u);
      continue;
    }
    EXPECT_EQ(size, c.value.size()) << "a null output reports the full size";
    // These ids take no input: the stray text must not matter, and both output and length may be
    // null.
    EXPECT_TRUE(ObjIO(h, c.id, "ignored", 7, nullptr, nullptr));
    // The four spare bytes keep data() non-null for an empty value, since a null output would turn
    // the read into a size query. They also make the call shrink length to the real size.
    std::vector<uint8_t> output(c.value.size() + 4, 0xEE);
    uint32_t length = static_cast<uint32_t>(output.size());
    EXPECT_TRUE(ObjIO(h, c.id, nullptr, 0, output.data(), &length));
    EXPECT_EQ(length, c.value.size());
    output.resize(length);
    EXPECT_EQ(output, c.value);
  }
}

TEST_F(ObjIOTest, AShortCapacityTakesPartOfTheVerifyDataAndRefusesTheRest) {
  uint8_t data[16] = {};
  uint32_t length = 5;
  EXPECT_TRUE(ObjIO(scope, 77, nullptr, 0, data, &length));
  EXPECT_EQ(length, 5u);
  // Serial 20001 is 0x4E21, hence 0x21 first. The sixth byte is still 0, so the copy ended at the
  // capacity of 5.
  EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{0x21, 0x22, 0x23, 0x24, 0x25, 0}));

  // Unlike the verify data, these values are not cut: 3 bytes is too little for the 4 of ids 76
  // and 79 and the 8 of id 81.
  for (uint32_t id : {76u, 79u, 81u}) {
    uint8_t out[8] = {};
    length = 3;
    EXPECT_FALSE(ObjIO(scope, id, nullptr, 0, out, &length)) << id;
    EXPECT_EQ(LibGetLastStatus(), -4);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[0], 0) << "nothing written";
  }
  uint8_t out[8] = {};
  EXPECT_FALSE(ObjIO(generator, 74, nullptr, 0, out, nullptr)) << "an output without a length has no room";
  EXPECT_EQ(LibGetLastStatus(), -4);
}

TEST_F(ObjIOTest, HandleChecks) {
  uint32_t value = 0, length = 4;
  EXPECT_FALSE(ObjIO(0, 76, nullptr, 0, &value, &length));
  EXPECT_EQ(LibGetLastStatus(), -3);
  // Id 24 gives -2 on an open handle, so -3 here shows that the handle is checked before the id.
  EXPECT_FALSE(ObjIO(0, 24, nullptr, 0, &value, &length));
  EXPECT_EQ(LibGetLastStatus(), -3);
  EXPECT_FALSE(ObjIO(777, 79, nullptr, 0, &value, &length));
  EXPECT_EQ(LibGetLastStatus(), -3);
  EXPECT_EQ(SimCommand("unplug 20001"), 0);
  // After the unplug the handle gets a status of its own, -11, and not the -3 of a handle that was
  // never given out.
  EXPECT_FALSE(ObjIO(scope, 79, nullptr, 0, &value, &length));
  EXPECT_EQ(LibGetLastStatus(), -11);
}

TEST_F(ObjIOTest, ContainedHandleNeedsAFourByteSerialOfAMember) {
  const QvHandle members[] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, 1), LstOpenDevice(QV_IDKIND_SERIAL, 1002, 1)};
  ASSERT_NE(LstCreateCombinedDevice(members, 2), 0u);
  const uint32_t member = 1001, stranger = 20001;
  QvHandle h = 0;
  uint32_t length = 4;
  EXPECT_FALSE(ObjIO(0, 80, &member, 3, &h, &length));
  EXPECT_EQ(LibGetLastStatus(), -4);
  EXPECT_FALSE(ObjIO(0, 80, nullptr, 4, &h, &length));
  EXPECT_EQ(LibGetLastStatus(), -4);
  // 20001 is a simulated device too, but not part of the combination, so the status differs from
  // that of malformed input.
  EXPECT_FALSE(ObjIO(0, 80, &stranger, 4, &h, &length));
  EXPECT_EQ(LibGetLastStatus(), -16);
  length = 2;
  EXPECT_FALSE(ObjIO(0, 80, &member, 4, &h, &length));
  EXPECT_EQ(LibGetLastStatus(), -4);
  // With a null output the incoming capacity does not count: 0 is accepted and the full size of 4
  // comes back.
  length = 0;
  EXPECT_TRUE(ObjIO(0, 80, &member, 4, nullptr, &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(h, 0u);

  length = 4;
  ASSERT_TRUE(ObjIO(0, 80, &member, 4, &h, &length));
  // Handles are numbered in sequence: the combined device took members[1] + 1, so this is the next
  // one. Had the size query or a refused call above made a handle, the number would be higher.
  EXPECT_EQ(h, members[1] + 2) << "a null output made no handle";
  EXPECT_EQ(DevGetSerialNumber(h), 1001u);
  double rate = 0;
  length = sizeof rate;
  EXPECT_TRUE(ObjIO(h, 81, nullptr, 0, &rate, &length));
  EXPECT_EQ(rate, 20e6);
}

}  // namespace
}  // namespace simtest
