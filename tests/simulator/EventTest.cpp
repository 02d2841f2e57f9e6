/*
 * Drives the simulator by text commands and checks what a handle's event queue and event object
 * then show. A test opens a function of a simulated device, queues events with SimCommand and
 * reads them back with drainEvents or ObjGetEvent, while an EventFd handed over by
 * ObjSetEventEvent shows whether the handle was signalled. Since take() clears the signal as it
 * reads it, a call between two steps keeps their signals apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "tests/simulator/SimulatorFixture.h"

namespace simtest {
namespace {

using EventTest = SimulatorTest;

TEST_F(EventTest, EventsWaitingAtHandOverSetTheEventObjectAndComeInOrder) {
  const QvHandle scope = open(20002, 1);
  const QvHandle generator = open(20002, 2);
  EXPECT_EQ(SimCommand("event 20002 1 42 7"), 0);
  // Numbers may be hexadecimal: 0x2B is read back as 43, and 0xFFFFFFFF shows that the value keeps
  // all 32 bits.
  EXPECT_EQ(SimCommand("event 20002 1 0x2B 0xFFFFFFFF"), 0);
  EXPECT_EQ(SimCommand("event 20002 2 5 5"), 0) << "only the generator's handles";

  EventFd signal;
  ObjSetEventEvent(scope, signal.fd());
  EXPECT_EQ(LibGetLastStatus(), 0);
  EXPECT_NE(signal.take(), 0u) << "set at hand-over since events wait";
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{42, 7}, {43, 0xFFFFFFFF}};
  EXPECT_EQ(drainEvents(scope), expected);
  EXPECT_EQ(signal.take(), 0u);

  EXPECT_EQ(SimCommand("event 20002 1 9 1"), 0);
  EXPECT_NE(signal.take(), 0u) << "set again for every queued event";
  EXPECT_EQ(drainEvents(scope).size(), 1u);
  EXPECT_EQ(drainEvents(generator), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 5}}));

  uint32_t event = 0;
  EXPECT_FALSE(ObjGetEvent(scope, &event, nullptr));
  EXPECT_EQ(LibGetLastStatus(), -4);
  EXPECT_LT(SimCommand("event 20002 4 1 1"), 0) << "a function it lacks";
  EXPECT_LT(SimCommand("event 20002 3 1 1"), 0) << "one function at a time";
}

TEST_F(EventTest, ControllableChangesQueueEventSeven) {
  const QvHandle generator = open(20003, 2);
  EXPECT_EQ(SimCommand("controllable 20003 0"), 0);
  EXPECT_EQ(SimCommand("controllable 20003 0"), 0) << "no change, no event";
  EXPECT_EQ(SimCommand("controllable 20003 1"), 0);
  // Three commands give two events, each with the new state as its value.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{7, 0}, {7, 1}};
  EXPECT_EQ(drainEvents(generator), expected);
  EXPECT_LT(SimCommand("controllable 20001 0"), 0) << "no generator";
  EXPECT_LT(SimCommand("controllable 20003 2"), 0);
}

TEST_F(EventTest, NoSignalAfterObjCloseHasReturned) {
  const QvHandle h = open(20001, 1);
  EventFd signal;
  ObjSetEventEvent(h, signal.fd());
  // Another thread keeps queueing events for the handle while it is closed.
  std::atomic<bool> stop{false};
  std::thread queueing([&] {
    for (int i = 0; i < 200000 && !stop.load(); ++i) SimCommand("event 20001 1 100 0");
  });
  // Closing starts only once a signal has arrived, so that ObjClose really competes with the
  // queueing thread.
  ASSERT_TRUE(signal.waitSet());
  ObjClose(h);
  // Clears what was set before ObjClose returned; a signal found at the end must then have come
  // later.
  signal.take();
  // Everything queued from here on finds no handle; nothing may reach the
  // event object any more.
  for (int i = 0; i < 1000; ++i) SimCommand("event 20001 1 100 0");
  stop = true;
  queueing.join();
  EXPECT_EQ(signal.take(), 0u);
  EXPECT_FALSE(ObjGetEvent(h, nullptr, nullptr));
  EXPECT_EQ(LibGetLastStatus(), -3);
}

TEST_F(EventTest, ExitLeavesTheEventObjectAlone) {
  const QvHandle h = open(20001, 1);
  EventFd signal;
  ObjSetEventEvent(h, signal.fd());
  LibExit();
  EXPECT_EQ(signal.take(), 0u) << "no removal is signalled at exit";
  EXPECT_FALSE(ObjIsRemoved(h));
  // After LibExit the status is -25, not the -3 of a handle closed while the library runs.
  EXPECT_EQ(LibGetLastStatus(), -25);
}

}  // namespace
}  // namespace simtest
