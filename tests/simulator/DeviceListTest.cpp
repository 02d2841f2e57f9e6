#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

struct Listed {
  uint32_t serial;
  uint32_t productId;
  uint32_t types;
  const char* name;
  const char* nameShort;
  const char* nameShortest;
  uint64_t methods;
  std::optional<uint64_t> driver;
  std::optional<uint64_t> firmware;
  std::optional<uint32_t> calibration;
};

constexpr uint64_t kDriver = 0x0003000100000000;
constexpr uint64_t kRecommended = 0x0003000200000000;
constexpr uint32_t kCalibration = 0x07E8030F;
constexpr uint64_t kFirmwareS2 = 0x000100040000000C;

const Listed kAtStart[] = {
    {20001, 18, 1, "Qorvan QS2-100", "QS2-100", "QS2", 0x1, kDriver, kFirmwareS2, kCalibration},
    {20002, 22, 3, "Qorvan QS4G-250", "QS4G-250", "QS4G", 0x5, kDriver, 0x0002000000010003, kCalibration},
    {20003, 25, 2, "Qorvan QG1-40", "QG1-40", "QG1", 0x1, kDriver, 0x0001000100000000, kCalibration},
    {20004, 31, 4, "Qorvan QI2C-1", "QI2C-1", "QI2C", 0x1, kDriver, 0x0000000900000001, std::nullopt},
    {1001, 32, 1, "Qorvan QS2C-100", "QS2C-100", "QS2C", 0x1, kDriver, kFirmwareS2, kCalibration},
    {1002, 32, 1, "Qorvan QS2C-100", "QS2C-100", "QS2C", 0x1, kDriver, kFirmwareS2, kCalibration},
    {24584, 40, 1, "Qorvan QX-10", "QX-10", "QX", 0x4, std::nullopt, std::nullopt, std::nullopt},
    {20009, 40, 1, "Qorvan QZ-1", "QZ-1", "QZ", 0x1, kDriver, kFirmwareS2, kCalibration},
};

// A value that is either the expected one with status 0 or not supported (-2).
template <typename T>
void expectValue(T actual, const std::optional<T>& expected) {
  if (expected) {
    EXPECT_EQ(LibGetLastStatus(), 0);
    EXPECT_EQ(actual, *expected);
  } else {
    EXPECT_EQ(LibGetLastStatus(), -2);
    EXPECT_EQ(actual, T{0});
  }
}

using DeviceListTest = SimulatorTest;

TEST_F(DeviceListTest, ListsThePluggedInstrumentsInOrderWithTheirIdentities) {
  ASSERT_EQ(LstGetCount(), std::size(kAtStart));
  for (uint32_t index = 0; index < std::size(kAtStart); ++index) {
    const Listed& e = kAtStart[index];
    SCOPED_TRACE(e.serial);
    EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, index), e.serial);
    EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_SERIAL, e.serial), e.serial);
    EXPECT_EQ(LstDevGetProductId(QV_IDKIND_INDEX, index), e.productId);
    EXPECT_EQ(LstDevGetVendorId(QV_IDKIND_SERIAL, e.serial), 0x5156u);
    EXPECT_EQ(LstDevGetTypes(QV_IDKIND_SERIAL, e.serial), e.types);
    EXPECT_EQ(LstDevGetAuthenticationMethods(QV_IDKIND_SERIAL, e.serial), e.methods);
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return LstDevGetName(QV_IDKIND_INDEX, index, b, n); }), e.name);
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return LstDevGetNameShort(QV_IDKIND_INDEX, index, b, n); }),
              e.nameShort);
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return LstDevGetNameShortest(QV_IDKIND_INDEX, index, b, n); }),
              e.nameShortest);
    expectValue(LstDevGetDriverVersion(QV_IDKIND_SERIAL, e.serial), e.driver);
    expectValue(LstDevGetRecommendedDriverVersion(QV_IDKIND_SERIAL, e.serial),
                e.driver ? std::optional<uint64_t>(kRecommended) : std::nullopt);
    expectValue(LstDevGetFirmwareVersion(QV_IDKIND_SERIAL, e.serial), e.firmware);
    expectValue(LstDevGetCalibrationDate(QV_IDKIND_SERIAL, e.serial), e.calibration);
    EXPECT_EQ(LstDevGetContainedSerialNumbers(QV_IDKIND_SERIAL, e.serial, nullptr, 0), 0u);
    EXPECT_EQ(LstDevCanOpen(QV_IDKIND_SERIAL, e.serial, e.types), true);
  }
}

TEST_F(DeviceListTest, RefusesUnknownIdsWithTheirStatuses) {
  struct Case {
    uint32_t kind;
    uint32_t id;
    int32_t status;
  } cases[] = {
      {QV_IDKIND_INDEX, 8, -8}, {QV_IDKIND_SERIAL, 20010, -10}, {QV_IDKIND_SERIAL, 0, -10}, {3, 0, -4}, {0, 20001, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.id);
    char buffer[8] = "unset";
    EXPECT_EQ(LstDevGetSerialNumber(c.kind, c.id), 0u);
    EXPECT_EQ(LibGetLastStatus(), c.status);
    EXPECT_EQ(LstDevGetName(c.kind, c.id, buffer, sizeof buffer), 0u);
    EXPECT_EQ(LibGetLastStatus(), c.status);
    EXPECT_STREQ(buffer, "unset") << "a failing call writes nothing";
    EXPECT_FALSE(LstDevCanOpen(c.kind, c.id, 1));
    EXPECT_EQ(LibGetLastStatus(), c.status);
  }
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_SERIAL, 20001), 20001u);
  EXPECT_EQ(LibGetLastStatus(), 0) << "success leaves 0 again";
}

TEST_F(DeviceListTest, TextsFitBothBufferForms) {
  const uint32_t n = LstDevGetName(QV_IDKIND_SERIAL, 20002, nullptr, 0);
  ASSERT_EQ(n, std::strlen("Qorvan QS4G-250"));

  std::string plusOne(n + 1, 'x');
  EXPECT_EQ(LstDevGetName(QV_IDKIND_SERIAL, 20002, plusOne.data(), n + 1), n);
  EXPECT_EQ(plusOne, std::string("Qorvan QS4G-250") + '\0');

  std::string exact(n, 'x');
  EXPECT_EQ(LstDevGetName(QV_IDKIND_SERIAL, 20002, exact.data(), n), n);
  EXPECT_EQ(exact, "Qorvan QS4G-250") << "exactly n bytes: the whole text, no NUL forced in";

  std::string shorter(5, 'x');
  shorter += "|";
  EXPECT_EQ(LstDevGetName(QV_IDKIND_SERIAL, 20002, shorter.data(), 5), n);
  EXPECT_EQ(shorter, "Qorva|") << "a short buffer takes what fits and nothing beyond";
}

TEST_F(DeviceListTest, UpdateListsAgainWhatWasRemovedAndAppends) {
  LstRemoveDevice(20009);
  EXPECT_EQ(LibGetLastStatus(), 0);
  LstRemoveDevice(20009);
  EXPECT_EQ(LibGetLastStatus(), -10);
  EXPECT_EQ(LstGetCount(), 7u);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_SERIAL, 20009), 0u);
  EXPECT_EQ(LibGetLastStatus(), -10);

  LstRemoveDevice(20001);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, 0), 20002u) << "removals close the gap";
  LstUpdate();
  EXPECT_EQ(LibGetLastStatus(), 0);
  ASSERT_EQ(LstGetCount(), 8u);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, 6), 20001u);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, 7), 20009u);
}

TEST(LibraryLifecycleTest, VersionAndConfigAnswerBeforeInitEverythingElseRefuses) {
  LibExit();
  EXPECT_EQ(LibGetVersion(), 0x0001000200030004u);
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_STREQ(LibGetVersionExtra(), "-sim");
  uint8_t config[9] = {};
  ASSERT_EQ(LibGetConfig(nullptr, 0), 8u);
  EXPECT_EQ(LibGetConfig(config, sizeof config), 8u);
  const uint8_t expected[9] = {0x51, 0x56, 0x53, 0x49, 0x4D, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(config, expected, sizeof config), 0);

  EXPECT_EQ(LstGetCount(), 0u);
  EXPECT_EQ(LibGetLastStatus(), -25);
  EXPECT_STREQ(LibGetLastStatusStr(), "Simulated status -25");
  EXPECT_EQ(LibGetLastStatus(), -25) << "reading the status changes nothing";
  EXPECT_EQ(ObjIsRemoved(1), false);
  EXPECT_EQ(LibGetLastStatus(), -25);
  EXPECT_EQ(SimCommand("unplug 20001"), -25);
}

TEST(LibraryLifecycleTest, InitAfterExitStartsAfresh) {
  unsetenv("QORVAN_SIM_INIT");
  unsetenv("QORVAN_SIM_CONTROL_PORT");
  unsetenv("QORVAN_SIM_SPEED");
  for (int round = 0; round < 3; ++round) {
    LibInit();
    ASSERT_EQ(LibGetLastStatus(), 0);
    EXPECT_EQ(LstGetCount(), 8u);
    const QvHandle first = LstOpenDevice(QV_IDKIND_SERIAL, 1001, 1);
    const QvHandle second = LstOpenDevice(QV_IDKIND_SERIAL, 1002, 1);
    EXPECT_EQ(first, 1u) << "handles count from 1 after each start";
    const QvHandle members[] = {first, second};
    const QvHandle combined = LstCreateCombinedDevice(members, 2);
    EXPECT_EQ(DevGetSerialNumber(combined), 30001u);
    EXPECT_EQ(SimCommand("unplug 20001"), 0);
    EXPECT_EQ(SimCommand("fail LstGetCount -1 5"), 0);
    LibExit();
    EXPECT_EQ(LibGetLastStatus(), 0);
  }
  LibInit();
  EXPECT_EQ(LstGetCount(), 8u) << "no pending fail and every instrument back";
  EXPECT_EQ(LibGetLastStatus(), 0);
  LibExit();
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

class InitFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QORVAN_SIM_CONTROL_PORT");
    unsetenv("QORVAN_SIM_SPEED");
    setenv("QORVAN_SIM_INIT", path.c_str(), 1);
  }
  void TearDown() override {
    LibExit();
    unsetenv("QORVAN_SIM_INIT");
    unsetenv("QORVAN_SIM_SPEED");
    std::remove(path.c_str());
  }
  void write(const std::string& text) { std::ofstream(path) << text; }

  const std::string path = testing::TempDir() + "qorvan-sim-init-" + std::to_string(getpid()) + ".txt";
};

TEST_F(InitFileTest, CommandsRunBeforeTheListIsFilled) {
  write("# arrivals and departures\n\n  unplug 20009\nplug 20010\r\nhold 20001 1\n");
  LibInit();
  ASSERT_EQ(LibGetLastStatus(), 0);
  ASSERT_EQ(LstGetCount(), 8u);
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_INDEX, 7), 20010u) << "in the order of the known instruments";
  EXPECT_EQ(LstDevGetSerialNumber(QV_IDKIND_SERIAL, 20009), 0u);
  EXPECT_FALSE(LstDevCanOpen(QV_IDKIND_SERIAL, 20001, 1));
}

TEST_F(InitFileTest, ABadLineOrSettingFailsTheStart) {
  const struct {
    const char* file;
    const char* speed;
  } cases[] = {{"plug 20010\nplug 99\n", nullptr},
               {"plug 20001\n", nullptr},
               {nullptr, nullptr},
               {"", "0"},
               {"", "fast"},
               {"", "-2"}};
  for (const auto& c : cases) {
    std::remove(path.c_str());
    if (c.file != nullptr) write(c.file);
    if (c.speed != nullptr) setenv("QORVAN_SIM_SPEED", c.speed, 1);
    LibInit();
    EXPECT_EQ(LibGetLastStatus(), -24) << (c.file ? c.file : "no file") << (c.speed ? c.speed : "");
    EXPECT_EQ(LstGetCount(), 0u);
    EXPECT_EQ(LibGetLastStatus(), -25);
    unsetenv("QORVAN_SIM_SPEED");
  }
  write("");
  setenv("QORVAN_SIM_SPEED", "2.5", 1);
  LibInit();
  EXPECT_EQ(LibGetLastStatus(), 0);
}

}  // namespace
}  // namespace simtest
