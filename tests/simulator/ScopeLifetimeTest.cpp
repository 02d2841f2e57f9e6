/*
 * Checks that timed work ends with its owner: once the holding handle is closed, the instrument is
 * unplugged or the library exits, no late events or signals may come. The first three tests get
 * records flowing, wait for one with waitFor, end the work, and look for late arrivals after the
 * sleep in letTimedWorkRun. Where an event object is watched, signals set before the end are taken
 * first, or they would count as late. The last test checks no data; it drives the library from
 * several threads at once.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/simulator/ScopeFixture.h"

namespace simtest {
namespace {

using Events = std::vector<uint32_t>;
using ScopeLifetimeTest = ScopeTest;

// Long enough for many records of a quick stream to have come, had anything
// still been producing them.
void letTimedWorkRun() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A stream of records of `length` samples at 1 MHz.
void startStream(QvHandle h, uint64_t length = 1000) {
  ScpSetMeasureMode(h, kStream);
  ScpSetSampleFrequency(h, 1e6);
  ScpSetRecordLength(h, length);
  ScpStart(h);
  // A failed ASSERT returns from this helper alone, so the calling test carries on.
  ASSERT_EQ(LibGetLastStatus(), 0);
}

TEST_F(ScopeLifetimeTest, ClosingTheHoldingHandleStopsTheMeasurement) {
  const QvHandle members[2] = {LstOpenDevice(QV_IDKIND_SERIAL, 1001, 1), LstOpenDevice(QV_IDKIND_SERIAL, 1002, 1)};
  const QvHandle combined = LstCreateCombinedDevice(members, 2);  // not holding
  const QvHandle client = open(30001, 1);
  ASSERT_NE(client, 0u);
  EventFd signal;
  ObjSetEventEvent(client, signal.fd());
  // Records every 0.1 s: the stream still runs when the handle is closed.
  ASSERT_EQ(SimCommand("speed 1"), 0);
  startStream(client, 100000);
  ASSERT_TRUE(waitFor([&] { return ScpIsDataReady(combined); }));
  ObjClose(client);
  signal.take();
  letTimedWorkRun();
  EXPECT_EQ(signal.take(), 0u) << "nothing for a closed handle";
  // Events that the first stream queued on this handle go first, so the final check sees just the
  // new run: stopped at once, it leaves event 3 and no data-ready event 2.
  drain(combined);
  ScpStart(combined);
  EXPECT_EQ(LibGetLastStatus(), 0) << "the stream of the closed handle no longer runs";
  ScpStop(combined);
  EXPECT_EQ(drain(combined), (Events{3}));
}

TEST_F(ScopeLifetimeTest, AnUnpluggedInstrumentReportsItsRemovalLast) {
  const QvHandle h = openScope(20002);
  startStream(h);
  const uint8_t all[4] = {1, 1, 1, 1};
  ScpStartConnectionTestEx(h, all, 4);
  ASSERT_TRUE(waitFor([&] { return ScpIsDataReady(h); }));
  ASSERT_EQ(SimCommand("unplug 20002"), 0);
  letTimedWorkRun();
  const Events events = drain(h);
  // back() on an empty vector is undefined, hence the ASSERT. Event 1 last and counted once means
  // that neither a record nor the connection test reported after the removal.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), 1u);
  EXPECT_EQ(std::count(events.begin(), events.end(), 1u), 1);
  ScpStop(h);
  EXPECT_EQ(LibGetLastStatus(), -11);

  ASSERT_EQ(SimCommand("plug 20002"), 0);
  const QvHandle again = openScope(20002);
  EXPECT_FALSE(ScpIsDataReady(again)) << "opened afresh";
  EXPECT_EQ(ScpGetMeasureMode(again), kBlock);
  letTimedWorkRun();
  EXPECT_TRUE(drain(again).empty());
}

TEST_F(ScopeLifetimeTest, NothingIsSignalledAfterLibExit) {
  const QvHandle stream = openScope(20001);
  const QvHandle block = openScope(20002);
  EventFd streamSignal, blockSignal;
  ObjSetEventEvent(stream, streamSignal.fd());
  ObjSetEventEvent(block, blockSignal.fd());
  // Records every 10 ms: the stream still runs at the exit.
  ASSERT_EQ(SimCommand("speed 100"), 0);
  // 1000000 samples at 1 MHz last 1 s, or 10 ms at speed 100, so the 30 ms sleep below would span
  // about three records.
  startStream(stream, 1000000);
  ScpSetTriggerTimeOut(block, 1.0);
  ScpStart(block);
  const uint8_t all[4] = {1, 1, 1, 1};
  ScpStartConnectionTestEx(block, all, 4);
  ASSERT_TRUE(waitFor([&] { return ScpIsDataReady(stream); }));
  LibExit();
  streamSignal.take();
  blockSignal.take();
  letTimedWorkRun();
  EXPECT_EQ(streamSignal.take(), 0u);
  EXPECT_EQ(blockSignal.take(), 0u);
  EXPECT_FALSE(ScpIsDataReady(stream));
  EXPECT_EQ(LibGetLastStatus(), -25);
  EXPECT_EQ(SimCommand("trigin 20001 0"), -25);
}

// Readers on other threads while the timer thread makes records and the test
// starts, stops, closes and exits: what a thread sanitizer run checks.
TEST_F(ScopeLifetimeTest, ReadersOnOtherThreadsWhileRecordsAreMade) {
  const QvHandle handles[2] = {openScope(20001), openScope(20002)};
  EventFd signals[2];
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    ObjSetEventEvent(handles[i], signals[i].fd());
    startStream(handles[i]);
    readers.emplace_back([&, i] {
      std::vector<uint16_t> data(4 * 1000);
      void* buffers[4] = {&data[0], &data[1000], &data[2000], &data[3000]};
      while (!stop) {
        pollfd p{signals[i].fd(), POLLIN, 0};
        // The 1 ms limit lets the reader see `stop` even when no signal comes any more.
        poll(&p, 1, 1);
        signals[i].take();
        drain(handles[i]);
        while (ScpIsDataReady(handles[i])) ScpGetDataRaw(handles[i], buffers, 4, 0, 1000);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    ScpStop(handles[round % 2]);
    ScpStart(handles[round % 2]);
    SimCommand("trigin 20001 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ObjClose(handles[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  LibExit();
  // Set after LibExit so that readers still call into the library during the exit. They hold
  // references to this test's locals and must be joined before those go.
  stop = true;
  for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace simtest
