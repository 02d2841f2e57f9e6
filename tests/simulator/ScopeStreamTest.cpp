#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "tests/simulator/ScopeFixture.h"

namespace simtest {
namespace {

using Events = std::vector<uint32_t>;

// A stream of 1000-sample records at 1 MHz on an S2 whose event object is
// handed over.
class ScopeStreamTest : public ScopeTest {
 protected:
  void SetUp() override {
    ScopeTest::SetUp();
    h = openScope(20001);
    ObjSetEventEvent(h, signal.fd());
    ScpSetMeasureMode(h, kStream);
    ScpSetSampleFrequency(h, 1e6);
    ASSERT_EQ(ScpSetRecordLength(h, kLength), kLength);
    ASSERT_EQ(LibGetLastStatus(), 0);
  }

  // Waits until the library has set the event object `n` times in all, taking
  // no event: every queued event sets it once.
  void waitForSignals(uint64_t n) {
    ASSERT_TRUE(waitFor([&] {
      pollfd p{signal.fd(), POLLIN, 0};
      if (poll(&p, 1, 1) == 1) signals += signal.take();
      return signals >= n;
    })) << signals << " of " << n << " signals";
  }

  // Reads the oldest unread record; checks it is record `k` of the stream.
  void expectRecord(uint64_t k) {
    std::vector<uint8_t> data[2] = {std::vector<uint8_t>(kLength), std::vector<uint8_t>(kLength)};
    void* buffers[2] = {data[0].data(), data[1].data()};
    ASSERT_EQ(ScpGetDataRaw(h, buffers, 2, 0, kLength), kLength) << "record " << k;
    for (uint16_t c = 0; c < 2; ++c) {
      for (uint64_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(data[c][i], expectedSample(c, k * kLength + i, 128, 255)) << "record " << k << ", channel " << c;
      }
    }
  }

  static constexpr uint64_t kLength = 1000;
  EventFd signal;
  uint64_t signals = 0;
  QvHandle h = 0;
};

TEST_F(ScopeStreamTest, AStreamLimitOrSixteenUnreadRecordsEndTheStreamBehindItsDataReadyEvent) {
  ASSERT_EQ(SimCommand("streamlimit 20001 5"), 0);
  ScpStart(h);
  ASSERT_EQ(LibGetLastStatus(), 0);
  EXPECT_FALSE(ScpIsTimeOutTriggered(h) || ScpIsForceTriggered(h) || ScpChTrIsTriggered(h, 0) ||
               ScpTrInIsTriggered(h, 0))
      << "triggers play no part";
  waitForSignals(2);
  EXPECT_EQ(drain(h), (Events{2, 3})) << "one data-ready event for the five records, since it waits";

  // Each read consumes the oldest record, also a read of no sample.
  EXPECT_EQ(ScpGetValidPreSampleCount(h), 0u);
  expectRecord(0);
  expectRecord(1);
  EXPECT_EQ(ScpGetDataRaw(h, nullptr, 0, 0, 0), 0u);
  EXPECT_TRUE(ScpIsDataReady(h));
  uint8_t one[2] = {};
  void* buffers[2] = {nullptr, one};
  EXPECT_EQ(ScpGetDataRaw(h, buffers, 2, kLength - 1, 5), 1u) << "record 3 from its last sample";
  EXPECT_EQ(one[0], expectedSample(1, 4 * kLength - 1, 128, 255));
  expectRecord(4);
  EXPECT_FALSE(ScpIsDataReady(h));
  EXPECT_EQ(ScpGetDataRaw(h, buffers, 2, 0, 1), 0u);

  ScpStop(h);
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_TRUE(drain(h).empty()) << "the stream had ended: a stop does nothing";

  // The limit was for that stream only: the next one runs until 16 records
  // wait unread, and the record that finds them is lost.
  ScpStart(h);
  ASSERT_EQ(LibGetLastStatus(), 0);
  waitForSignals(4);
  EXPECT_EQ(drain(h), (Events{2, 3}));
  for (uint64_t k = 0; k < 16; ++k) expectRecord(k);
  EXPECT_FALSE(ScpIsDataReady(h));
  EXPECT_TRUE(drain(h).empty()) << "nothing more after the end";
}

TEST_F(ScopeStreamTest, ADataReadyEventWaitsForEachReaderAndAStopDiscardsTheRecords) {
  // Records every 0.25 s: the test reads well before 16 wait.
  ASSERT_EQ(SimCommand("speed 1"), 0);
  ASSERT_EQ(ScpSetRecordLength(h, 250000), 250000u);
  ScpStart(h);
  ScpStart(h);
  EXPECT_EQ(LibGetLastStatus(), -31) << "while it runs";
  waitForSignals(1);
  EXPECT_EQ(drain(h), (Events{2}));
  EXPECT_EQ(ScpGetDataRaw(h, nullptr, 0, 0, 0), 0u);
  ASSERT_TRUE(waitFor([&] { return ScpIsDataReady(h); }));
  EXPECT_EQ(drain(h), (Events{2})) << "a new one, since none waited";
  ScpStop(h);
  EXPECT_FALSE(ScpIsDataReady(h)) << "the unread record is discarded";
  EXPECT_EQ(drain(h), (Events{3}));
  ScpStop(h);
  EXPECT_TRUE(drain(h).empty()) << "event 3 once";
}

TEST_F(ScopeStreamTest, TheConnectionTestReportsTheChannelsAsked) {
  const QvHandle s4 = openScope(20002);
  uint8_t data[4] = {9, 9, 9, 9};
  ScpGetConnectionTestData(s4, data, 4);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0, 0, 0, 0})) << "no test yet";
  const uint8_t asked[6] = {1, 0, 1, 0, 1, 1};  // more entries than channels
  ScpStartConnectionTestEx(s4, asked, 6);
  ASSERT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(takeUntil(s4, 4), (Events{4}));
  ScpGetConnectionTestData(s4, data, 4);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
  uint8_t two[3] = {9, 9, 9};
  ScpGetConnectionTestData(s4, two, 2);
  EXPECT_EQ(std::vector<uint8_t>(two, two + 3), (std::vector<uint8_t>{1, 0, 9}));
  uint8_t six[6] = {9, 9, 9, 9, 9, 9};
  ScpGetConnectionTestData(s4, six, 6);
  EXPECT_EQ(std::vector<uint8_t>(six, six + 6), (std::vector<uint8_t>{1, 0, 1, 0, 9, 9}));

  const uint8_t last[1] = {1};
  ScpStartConnectionTestEx(s4, last, 1);
  EXPECT_EQ(takeUntil(s4, 4), (Events{4}));
  ScpGetConnectionTestData(s4, data, 4);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
  ScpGetConnectionTestData(s4, nullptr, 4);
  EXPECT_EQ(LibGetLastStatus(), -4);
  ScpStartConnectionTestEx(h, asked, 2);
  EXPECT_EQ(LibGetLastStatus(), -2) << "S2 has no connection test";
}

}  // namespace
}  // namespace simtest
