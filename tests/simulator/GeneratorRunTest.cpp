// Running the simulated generator: start and stop, bursts that end with
// event 6 and never outlive their handle, and the controllable state.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "tests/simulator/GeneratorFixture.h"

namespace simtest {
namespace {

TEST_F(GeneratorTest, StartRunsUntilStop) {
  GenStart(g);
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(GenIsRunning(g));
  EXPECT_FALSE(GenIsBurstActive(g));
  // The status is 1 for running without a burst, 3 while a burst is active and 0 when stopped, so
  // it has to agree with the two queries above.
  EXPECT_EQ(GenGetStatus(g), 1u);
  GenStart(g);
  EXPECT_EQ(status(), 0) << "started again while running";
  EXPECT_TRUE(GenIsRunning(g));
  GenStop(g);
  EXPECT_EQ(status(), 0);
  EXPECT_FALSE(GenIsRunning(g));
  EXPECT_EQ(GenGetStatus(g), 0u);
  GenStop(g);
  EXPECT_EQ(status(), 0) << "nothing running";
}

TEST_F(GeneratorTest, ABurstEndsAfterItsTimeWithEventSix) {
  const EventFd& signal = watch(g);
  for (const uint64_t mode : {0x2ull, 0x100ull, 0x200ull, 0x400ull}) {
    GenSetMode(g, mode);
    // Slowed down this far, a burst of 1 ms would take 10 s, so it cannot end by itself before the
    // checks and GenStop.
    setSpeed("0.0001");
    GenStart(g);
    EXPECT_TRUE(GenIsRunning(g));
    EXPECT_TRUE(GenIsBurstActive(g));
    EXPECT_EQ(GenGetStatus(g), 3u);
    GenStop(g);
    EXPECT_FALSE(GenIsRunning(g));
    EXPECT_FALSE(GenIsBurstActive(g));

    // The burst stopped above must leave no event behind: the drain below expects exactly one
    // event 6, from the burst that runs to its end.
    setSpeed("1000");
    GenStart(g);
    // The event is queued from the library's timer thread, so the test waits for the signal before
    // it reads the queue.
    ASSERT_TRUE(signal.waitSet()) << mode;
    signal.take();
    EXPECT_EQ(drainEvents(g), (Events{{6, 0}})) << mode;
    EXPECT_FALSE(GenIsRunning(g));
    EXPECT_FALSE(GenIsBurstActive(g));
    EXPECT_EQ(GenGetStatus(g), 0u);
  }
}

// A burst whose generator was let go ends nothing later: the generator opened
// afterwards keeps its own burst, though the first one's time has passed.
TEST_F(GeneratorTest, ABurstLeftByCloseOrRemovalNeverEndsALaterOne) {
  const std::vector<std::pair<const char*, std::function<void(QvHandle)>>> ways = {
      {"close", [](QvHandle h) { ObjClose(h); }},
      {"removal",
       [](QvHandle h) {
         // The handle is closed while the device is unplugged, so the generator opened next
         // belongs to the device plugged in again.
         ASSERT_EQ(SimCommand("unplug 20003"), 0);
         ObjClose(h);
         ASSERT_EQ(SimCommand("plug 20003"), 0);
       }},
  };
  // The witness is on another device, so unplugging 20003 does not touch its burst.
  const QvHandle witness = open(20002, 2);
  const EventFd& witnessed = watch(witness);
  GenSetMode(witness, 0x2);
  for (const auto& [name, letGo] : ways) {
    // The first burst is short and the one after reopening very slow. If the later one ends during
    // the test, only the first one's leftover end can have caused it.
    setSpeed("100");
    GenSetMode(g, 0x2);
    GenStart(g);
    letGo(g);
    g = open(20003, 2);
    ASSERT_NE(g, 0u) << name;
    const EventFd& signal = watch(g);
    GenSetMode(g, 0x2);
    setSpeed("0.0001");
    GenStart(g);

    // Timed work runs in the order of its time: once the witness's burst,
    // started later with the same duration, has ended, the first one's time
    // is over too.
    setSpeed("100");
    GenStart(witness);
    ASSERT_TRUE(witnessed.waitSet()) << name;
    witnessed.take();
    EXPECT_EQ(drainEvents(witness), (Events{{6, 0}})) << name;
    // This relies on the burst already started on g keeping its slow time when the speed goes back
    // to 100 for the witness.
    EXPECT_TRUE(GenIsBurstActive(g)) << name;
    EXPECT_EQ(signal.take(), 0u) << name;
    EXPECT_TRUE(drainEvents(g).empty()) << name;
  }
}

TEST_F(GeneratorTest, NothingIsQueuedAfterObjCloseOrLibExit) {
  ObjClose(g);
  std::vector<const EventFd*> signals;
  auto burst = [&] {
    const QvHandle h = open(20003, 2);
    // The pointer stays valid while more objects are added, because watch() keeps each EventFd in
    // its own unique_ptr and only those pointers move when the vector grows.
    signals.push_back(&watch(h));
    GenSetMode(h, 0x100);
    GenStart(h);
    return h;
  };
  for (int i = 0; i < 50; ++i) {
    ObjClose(burst());
    // A burst may end before ObjClose returns, and that signal is allowed. Clearing it here means
    // that whatever the final loop finds was set too late.
    signals.back()->take();
  }
  for (int i = 0; i < 20; ++i) {
    burst();
    // The handle is still open and its burst may still be running, so LibExit itself has to call
    // off the waiting end.
    LibExit();
    signals.back()->take();
    LibInit();
    ASSERT_EQ(status(), 0);
    ASSERT_EQ(SimCommand("speed 1000"), 0);
  }
  // A burst started now ends after every earlier one would have.
  g = open(20003, 2);
  const EventFd& last = watch(g);
  GenSetMode(g, 0x2);
  GenStart(g);
  ASSERT_TRUE(last.waitSet());
  for (const auto& s : signals) EXPECT_EQ(s->take(), 0u);
}

TEST_F(GeneratorTest, NotControllableRefusesSettersStartAndStopAndEventSevenTellsTheChanges) {
  const EventFd& signal = watch(g);
  GenStart(g);
  ASSERT_EQ(SimCommand("controllable 20003 0"), 0);
  EXPECT_EQ(drainEvents(g), (Events{{7, 0}}));
  EXPECT_FALSE(GenIsControllable(g));
  EXPECT_EQ(status(), 0);

  const uint16_t sample = 0;
  // The refusal comes before any check of the value or the mode: signal type 0 is invalid and a
  // burst count does not exist in continuous mode, yet both give -13 and not -4 or -2.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"GenSetDataRawEx", [&] { GenSetDataRawEx(g, &sample, 1, 32, 0); }},
      {"GenSetSignalType", [&] { GenSetSignalType(g, kSine); }},
      {"GenSetSignalType 0", [&] { GenSetSignalType(g, 0); }},
      {"GenSetAmplitudeAutoRanging", [&] { GenSetAmplitudeAutoRanging(g, true); }},
      {"GenSetAmplitudeRange", [&] { GenSetAmplitudeRange(g, 2.0); }},
      {"GenSetAmplitude", [&] { GenSetAmplitude(g, 1.0); }},
      {"GenSetFrequencyMode", [&] { GenSetFrequencyMode(g, 1); }},
      {"GenSetFrequency", [&] { GenSetFrequency(g, 1000.0); }},
      {"GenSetOffset", [&] { GenSetOffset(g, 0.0); }},
      {"GenSetPhase", [&] { GenSetPhase(g, 0.0); }},
      {"GenSetSymmetry", [&] { GenSetSymmetry(g, 0.5); }},
      {"GenSetWidth", [&] { GenSetWidth(g, 1e-4); }},
      {"GenSetLeadingEdgeTime", [&] { GenSetLeadingEdgeTime(g, 1e-8); }},
      {"GenSetTrailingEdgeTime", [&] { GenSetTrailingEdgeTime(g, 1e-8); }},
      {"GenSetMode", [&] { GenSetMode(g, 1); }},
      {"GenSetBurstCount", [&] { GenSetBurstCount(g, 1); }},
      {"GenSetBurstSampleCount", [&] { GenSetBurstSampleCount(g, 1); }},
      {"GenSetBurstSegmentCount", [&] { GenSetBurstSegmentCount(g, 1); }},
      {"GenSetOutputOn", [&] { GenSetOutputOn(g, true); }},
      {"GenSetOutputInvert", [&] { GenSetOutputInvert(g, true); }},
      {"GenStart", [&] { GenStart(g); }},
      {"GenStop", [&] { GenStop(g); }},
  };
  for (const auto& [name, call] : refused) {
    call();
    EXPECT_EQ(status(), -13) << name;
  }
  EXPECT_TRUE(GenIsRunning(g)) << "the refused stop left it running";
  EXPECT_EQ(GenGetMode(g), 1u);
  EXPECT_EQ(GenVerifyPhaseEx(g, 2.0, kSine), 1.0);
  EXPECT_EQ(status(), 0) << "verifiers and queries still answer";

  // Clears the signal of the first change, so that the next take() can only show the change back.
  signal.take();
  ASSERT_EQ(SimCommand("controllable 20003 1"), 0);
  EXPECT_NE(signal.take(), 0u);
  EXPECT_EQ(drainEvents(g), (Events{{7, 1}}));
  EXPECT_TRUE(GenIsControllable(g));
  GenStop(g);
  EXPECT_EQ(status(), 0);
  // 3.0 lies above the default range of 2.0, so status 0 also shows that the refused
  // GenSetAmplitudeRange did not turn auto ranging off.
  GenSetAmplitude(g, 3.0);
  EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace simtest
