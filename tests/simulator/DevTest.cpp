#include <gtest/gtest.h>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

const uint8_t kKey[] = {'Q', 'O', 'R', 'V', 'A', 'N', '-', 'S', 'I', 'M'};

using DevTest = SimulatorTest;

TEST_F(DevTest, TheDeviceOfEachHandle) {
  const QvHandle scope = open(20002, 1);
  const QvHandle generator = open(20002, 2);
  for (QvHandle h : {scope, generator}) {
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return DevGetNameShortest(h, b, n); }), "QS4G");
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return DevGetNameShort(h, b, n); }), "QS4G-250");
    EXPECT_EQ(readText([&](char* b, uint32_t n) { return DevGetName(h, b, n); }), "Qorvan QS4G-250");
    EXPECT_EQ(DevGetSerialNumber(h), 20002u);
    EXPECT_EQ(DevGetProductId(h), 22u);
    EXPECT_EQ(DevGetVendorId(h), 0x5156u);
    EXPECT_EQ(DevGetDriverVersion(h), 0x0003000100000000u);
    EXPECT_EQ(DevGetFirmwareVersion(h), 0x0002000000010003u);
    EXPECT_EQ(DevGetCalibrationDate(h), 0x07E8030Fu);
    EXPECT_EQ(LibGetLastStatus(), 0);
  }

  const QvHandle sx = LstOpenDeviceProtected(QV_IDKIND_SERIAL, 24584, 1, 4, kKey, sizeof kKey);
  const QvHandle host = open(20004, 4);
  for (auto call : {+[](QvHandle h) -> uint64_t { return DevGetDriverVersion(h); },
                    +[](QvHandle h) -> uint64_t { return DevGetFirmwareVersion(h); },
                    +[](QvHandle h) -> uint64_t { return DevGetCalibrationDate(h); }}) {
    EXPECT_EQ(call(sx), 0u);
    EXPECT_EQ(LibGetLastStatus(), -2);
  }
  EXPECT_EQ(DevGetCalibrationDate(host), 0u);
  EXPECT_EQ(LibGetLastStatus(), -2);
  EXPECT_EQ(DevGetFirmwareVersion(host), 0x0000000900000001u);
}

TEST_F(DevTest, TriggerInputsAndOutputs) {
  const QvHandle scope = open(20002, 1);
  const QvHandle generator = open(20002, 2);
  EXPECT_EQ(DevTrGetInputCount(generator), 2u) << "shared by the instrument's functions";
  EXPECT_EQ(DevTrGetOutputCount(scope), 2u);
  EXPECT_EQ(DevTrInGetId(scope, 1), 0x1002u);
  EXPECT_EQ(DevTrOutGetId(generator, 1), 0x2002u);
  EXPECT_EQ(readText([&](char* b, uint32_t n) { return DevTrInGetName(scope, 1, b, n); }), "EXT 2");
  EXPECT_EQ(readText([&](char* b, uint32_t n) { return DevTrOutGetName(scope, 0, b, n); }), "EXT 1");
  EXPECT_EQ(DevTrInGetKinds(scope, 0), 0x3u);
  EXPECT_EQ(DevTrOutGetEvents(scope, 0), 0x7u);
  EXPECT_EQ(DevTrGetInputIndexById(scope, 0x1002), 1u);
  EXPECT_EQ(DevTrGetInputIndexById(scope, 0x2001), 0xFFFFu);
  EXPECT_EQ(LibGetLastStatus(), 0) << "an unknown id is no error";

  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t status;
  } cases[] = {
      {"input beyond", [&] { DevTrInGetId(scope, 2); }, -22},
      {"output beyond", [&] { DevTrOutGetEvents(scope, 2); }, -22},
      {"enable input", [&] { DevTrInSetEnabled(scope, 1, true); }, 0},
      {"enable input beyond", [&] { DevTrInSetEnabled(scope, 2, true); }, -22},
      {"kind of the input", [&] { DevTrInSetKind(scope, 0, 2); }, 0},
      {"kind 0", [&] { DevTrInSetKind(scope, 0, 0); }, 0},
      {"kind it lacks", [&] { DevTrInSetKind(scope, 0, 4); }, -4},
      {"two kinds", [&] { DevTrInSetKind(scope, 0, 3); }, -4},
      {"event of the output", [&] { DevTrOutSetEvent(generator, 1, 4); }, 0},
      {"event 0", [&] { DevTrOutSetEvent(generator, 1, 0); }, 0},
      {"event it lacks", [&] { DevTrOutSetEvent(generator, 1, 8); }, -4},
      {"enable output", [&] { DevTrOutSetEnabled(generator, 0, true); }, 0},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(LibGetLastStatus(), c.status) << c.what;
  }

  const QvHandle host = open(20004, 4);
  EXPECT_EQ(DevTrGetInputCount(host), 0u);
  EXPECT_EQ(DevTrGetOutputCount(host), 0u);
  EXPECT_EQ(DevTrInGetId(host, 0), 0u);
  EXPECT_EQ(LibGetLastStatus(), -22);
  EXPECT_EQ(DevTrGetInputIndexById(host, 0x1001), 0xFFFFu);
}

TEST_F(DevTest, ChannelsAndTheirTriggers) {
  const QvHandle s2 = open(20001, 1);
  const QvHandle s4 = open(20002, 1);
  const QvHandle sx = LstOpenDeviceProtected(QV_IDKIND_SERIAL, 24584, 1, 4, kKey, sizeof kKey);
  EXPECT_EQ(ScpGetChannelCount(s2), 2u);
  EXPECT_EQ(ScpGetChannelCount(s4), 4u);
  EXPECT_EQ(ScpGetChannelCount(sx), 2u);
  EXPECT_TRUE(ScpChHasTrigger(s4, 3));
  EXPECT_TRUE(ScpChHasTrigger(sx, 0));
  EXPECT_FALSE(ScpChHasTrigger(sx, 1));
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_FALSE(ScpChHasTrigger(sx, 2));
  EXPECT_EQ(LibGetLastStatus(), -5);

  const QvHandle generator = open(20002, 2);
  EXPECT_EQ(ScpGetChannelCount(generator), 0u);
  EXPECT_EQ(LibGetLastStatus(), -7);
  EXPECT_FALSE(ScpChHasTrigger(generator, 0));
  EXPECT_EQ(LibGetLastStatus(), -7);
}

}  // namespace
}  // namespace simtest
