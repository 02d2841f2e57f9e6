/*
 * Runs block measurements on simulated oscilloscopes and checks what triggers them, which events
 * arrive and what the record holds. A test sets up the record and its trigger sources, calls
 * ScpStart, lets something trigger, and collects events with takeUntil. Event 5 comes with the
 * trigger and event 2 with the finished record, so flags and samples are read after the 2.
 * triggeredFlags gathers the flags into one comparable value, and the samples are compared with
 * expectedSample. Settings stay on the handle between measurements, so later steps of a test build
 * on earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/simulator/ScopeFixture.h"

namespace simtest {
namespace {

using Events = std::vector<uint32_t>;
using ScopeBlockTest = ScopeTest;

constexpr uint8_t kUnwritten = 0xAA;

// The triggered flags: time-out, force, each channel trigger, each input.
struct Flags {
  bool timeOut;
  bool force;
  std::vector<bool> channels;
  std::vector<bool> inputs;
  // Compares the vectors with their lengths, so a wrong number of channels or inputs fails as well
  // as a wrong flag.
  bool operator==(const Flags&) const = default;
};

// googletest finds this through the namespace of Flags and uses it to print both sides of a failed
// comparison.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
  out << "time-out " << f.timeOut << ", force " << f.force << ", channels";
  for (bool c : f.channels) out << ' ' << c;
  out << ", inputs";
  for (bool i : f.inputs) out << ' ' << i;
  return out;
}

Flags triggeredFlags(QvHandle h) {
  Flags flags{ScpIsTimeOutTriggered(h), ScpIsForceTriggered(h), {}, {}};
  for (uint16_t ch = 0; ch < ScpGetChannelCount(h); ++ch) {
    // A channel without a trigger is entered as false and not asked for its state, so positions in
    // the list stay equal to channel numbers.
    flags.channels.push_back(ScpChHasTrigger(h, ch) && ScpChTrIsTriggered(h, ch));
  }
  for (uint16_t i = 0; i < DevTrGetInputCount(h); ++i) flags.inputs.push_back(ScpTrInIsTriggered(h, i));
  return flags;
}

// Reads `count` 8-bit samples of each channel from `start`; the buffers start
// filled with kUnwritten.
struct Read {
  uint64_t samples;
  std::vector<std::vector<uint8_t>> data;
};

// bufferSize is separate from count so that a test can ask for more than the record has. The
// buffer must hold what the record can deliver from start: a count of UINT64_MAX from 5 in a
// record of 1000 needs 995 bytes. Use it only while the instrument delivers 8-bit samples.
Read read8(QvHandle h, uint16_t channels, uint64_t start, uint64_t count, size_t bufferSize) {
  Read r{0, std::vector<std::vector<uint8_t>>(channels, std::vector<uint8_t>(bufferSize, kUnwritten))};
  std::vector<void*> buffers;
  // Taken by reference: the pointers must lead into r.data itself, not into copies that end with
  // the loop step.
  for (auto& d : r.data) buffers.push_back(d.data());
  r.samples = ScpGetDataRaw(h, buffers.data(), channels, start, count);
  return r;
}

TEST_F(ScopeBlockTest, AChannelTriggerFiresAndTheRecordHoldsTheWaveform) {
  const QvHandle h = openScope(20001);
  ScpSetRecordLength(h, 1000);
  ScpSetPreSampleRatio(h, 0.25);
  ScpChTrSetEnabled(h, 1, true);  // level 0.5: fires
  EXPECT_FALSE(ScpIsDataReady(h));
  EXPECT_EQ(ScpGetDataRaw(h, nullptr, 0, 0, 10), 0u) << "no record before a first measurement";
  ScpStart(h);
  ASSERT_EQ(LibGetLastStatus(), 0);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{false, false, {false, true}, {false}}));
  EXPECT_TRUE(ScpIsDataReady(h));
  // A quarter of the record length: 0.25 x 1000.
  EXPECT_EQ(ScpGetValidPreSampleCount(h), 250u);

  const Read all = read8(h, 2, 0, 1000, 1000);
  EXPECT_EQ(all.samples, 1000u);
  for (uint16_t c = 0; c < 2; ++c) {
    for (uint64_t n = 0; n < 1000; ++n) {
      ASSERT_EQ(all.data[c][n], expectedSample(c, n, 128, 255)) << "channel " << c << ", sample " << n;
    }
  }
  // 0.75 x 127 is 95.25, of which 95 remains: the sample is 223.
  EXPECT_EQ(all.data[0][25], 128 + 95) << "a quarter period of 100: the top of the sine, 0.75 x 127 above zero";

  // The end of the record bounds a read; what is not written stays.
  const Read tail = read8(h, 2, 990, 100, 100);
  EXPECT_EQ(tail.samples, 10u);
  EXPECT_EQ(tail.data[1][0], expectedSample(1, 990, 128, 255));
  EXPECT_EQ(tail.data[1][10], kUnwritten);
  EXPECT_EQ(read8(h, 2, 1000, 5, 5).samples, 0u);
  // Start and count must not simply be added: 5 + UINT64_MAX wraps round to 4. The count has to be
  // held against what is left after start, 1000 - 5 = 995 in the next check.
  EXPECT_EQ(read8(h, 2, UINT64_MAX, UINT64_MAX, 5).samples, 0u);
  EXPECT_EQ(read8(h, 2, 5, UINT64_MAX, 995).samples, 995u);
  EXPECT_EQ(read8(h, 2, 0, 0, 1).data[0][0], kUnwritten);

  // Null buffers and channels beyond the instrument are left alone; a block
  // record is not consumed by reading.
  std::vector<uint8_t> second(4, kUnwritten);
  // The instrument has two channels but gets four pointers. The last two share channel 1's buffer,
  // so samples written for them would land on second[0], which is checked below.
  void* buffers[4] = {nullptr, second.data(), second.data(), second.data()};
  EXPECT_EQ(ScpGetDataRaw(h, buffers, 4, 100, 1), 1u);
  EXPECT_EQ(second[0], expectedSample(1, 100, 128, 255));
  EXPECT_EQ(second[1], kUnwritten);
  EXPECT_TRUE(ScpIsDataReady(h));
  // A null array with a channel count of 2 is an error, unlike a null entry within the array.
  EXPECT_EQ(ScpGetDataRaw(h, nullptr, 2, 0, 1), 0u);
  EXPECT_EQ(LibGetLastStatus(), -4);
}

TEST_F(ScopeBlockTest, SamplesFollowTheRawTypeAndOnlyMeasuredChannelsAreWritten) {
  const QvHandle h = openScope(20002);
  // At 12 bits the raw samples are 16 bits wide, with zero at 32768, so the buffers below must be
  // uint16_t.
  ScpSetResolution(h, 12);
  ScpSetRecordLength(h, 500);
  ScpChSetEnabled(h, 2, false);
  // No channel trigger or input is enabled; a time-out of 0 lets the measurement trigger by
  // itself, and its flag is the one that is set.
  ScpSetTriggerTimeOut(h, 0.0);
  ScpStart(h);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{true, false, {false, false, false, false}, {false, false}}));
  std::vector<std::vector<uint16_t>> data(4, std::vector<uint16_t>(500, 0xAAAA));
  void* buffers[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
  ASSERT_EQ(ScpGetDataRaw(h, buffers, 4, 0, 500), 500u);
  for (uint16_t c : {0, 1, 3}) {
    for (uint64_t n = 0; n < 500; ++n) ASSERT_EQ(data[c][n], expectedSample(c, n, 32768, 65535)) << c << ' ' << n;
  }
  EXPECT_EQ(data[2][0], 0xAAAA) << "channel 2 was not measured";
  EXPECT_EQ(data[3][100], 32768 + 24575) << "a quarter period of 400: 0.75 x 32767 above zero";
}

// Reads of any length and offset hold the waveform sample for sample and
// write nothing behind the samples read: lengths below, at and across a
// period and the copy block, offsets inside a period, on every channel's
// period (100 to 400) and in both raw sizes.
template <typename Raw>
void expectReadsMatchTheWaveform(QvHandle h, uint64_t recordLength, int64_t zero, int64_t max) {
  // The cast cuts the marker to 0xAA for 8-bit samples and keeps 0xAAAA for 16-bit ones.
  constexpr Raw kUnwrittenRaw = static_cast<Raw>(0xAAAA);
  const struct {
    uint64_t start, count;
  } reads[] = {{0, 1},     {0, 99},      {0, 100},    {3, 200},        {7, 399},
               {123, 401}, {250, 32768}, {1, 65537},  {0, recordLength}, {recordLength - 10, 100}};
  for (const auto& read : reads) {
    // The last read asks for 100 samples from 10 before the end and may get only 10.
    const uint64_t samples = std::min(read.count, recordLength - read.start);
    // Eight marked elements behind the expected samples catch a copy that runs too far.
    std::vector<std::vector<Raw>> data(4, std::vector<Raw>(samples + 8, kUnwrittenRaw));
    void* buffers[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    ASSERT_EQ(ScpGetDataRaw(h, buffers, 4, read.start, read.count), samples);
    for (uint16_t c = 0; c < 4; ++c) {
      for (uint64_t n = 0; n < samples; ++n) {
        ASSERT_EQ(data[c][n], expectedSample(c, read.start + n, zero, max))
            << "start " << read.start << ", count " << read.count << ", channel " << c << ", sample " << n;
      }
      for (uint64_t n = samples; n < samples + 8; ++n) ASSERT_EQ(data[c][n], kUnwrittenRaw) << "behind the samples";
    }
  }
}

TEST_F(ScopeBlockTest, ReadsOfAnyLengthAndOffsetHoldTheWaveform) {
  const QvHandle h = openScope(20002);
  // Long enough for the reads of 32768 and 65537 samples to fit whole, so that they are not cut at
  // the end of the record.
  constexpr uint64_t kLength = 200000;
  for (const uint8_t resolution : {8, 16}) {
    SCOPED_TRACE(int(resolution));
    ScpSetResolution(h, resolution);
    ScpSetRecordLength(h, kLength);
    ScpSetTriggerTimeOut(h, 0.0);
    ScpStart(h);
    ASSERT_EQ(LibGetLastStatus(), 0);
    takeUntil(h, 2);
    // Chooses the element type by the raw size: 16-bit samples read into uint8_t buffers would
    // need twice their room.
    if (resolution == 8)
      expectReadsMatchTheWaveform<uint8_t>(h, kLength, 128, 255);
    else
      expectReadsMatchTheWaveform<uint16_t>(h, kLength, 32768, 65535);
  }
}

TEST_F(ScopeBlockTest, EachSourceTriggersWithItsFlag) {
  const QvHandle h = openScope(20001);
  struct Source {
    const char* what;
    std::function<void()> arm;    // before the start
    std::function<void()> fire;   // after the start; null: fires by itself
    Flags flags;
  } sources[] = {
      {"time-out", [&] { ScpSetTriggerTimeOut(h, 0.01); }, nullptr, {true, false, {false, false}, {false}}},
      {"time-out before a channel trigger that never fires",
       [&] {
         ScpChTrSetEnabled(h, 0, true);
         // Above the top of the sine at 0.875, so the channel trigger is armed but stays silent
         // and the time-out ends the wait.
         ScpChTrSetLevel(h, 0, 0, 0.9);
         ScpSetTriggerTimeOut(h, 0.05);
       },
       nullptr, {true, false, {false, false}, {false}}},
      {"both channel triggers at once",
       [&] {
         ScpChTrSetEnabled(h, 0, true);
         ScpChTrSetEnabled(h, 1, true);
         // Levels are fractions of the full scale with zero at 0.5. The sine swings 0.75 x 0.5 =
         // 0.375 to either side, from 0.125 to 0.875, so 0.126 is just inside and fires.
         ScpChTrSetLevel(h, 1, 0, 0.126);
       },
       nullptr, {false, false, {true, true}, {false}}},
      {"trigger input", [&] { DevTrInSetEnabled(h, 0, true); }, [] { EXPECT_EQ(SimCommand("trigin 20001 0"), 0); },
       {false, false, {false, false}, {true}}},
      {"forced",
       [&] {
         ScpChTrSetEnabled(h, 1, true);
         ScpChTrSetLevel(h, 1, 0, 0.875);  // the band is open: never fires
       },
       [&] { ScpForceTrigger(h); }, {false, true, {false, false}, {false}}},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    // The sources share one handle, so each starts from the same settings. Without this the level
    // of 0.9 left on channel 0 would keep the case with both channel triggers from setting its
    // first flag.
    for (uint16_t ch = 0; ch < 2; ++ch) {
      ScpChTrSetEnabled(h, ch, false);
      ScpChTrSetLevel(h, ch, 0, 0.5);
    }
    DevTrInSetEnabled(h, 0, false);
    // Takes the time-out away, which leaves only what arm() sets to trigger the measurement.
    ScpSetTriggerTimeOut(h, -1);
    s.arm();
    ScpStart(h);
    ASSERT_EQ(LibGetLastStatus(), 0);
    if (s.fire) {
      // Nothing else can trigger it: it waits.
      EXPECT_FALSE(ScpIsDataReady(h));
      // No event may be waiting before the source fires, so the 5 and 2 collected below are its
      // doing.
      EXPECT_TRUE(drain(h).empty());
      s.fire();
    }
    EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
    EXPECT_EQ(triggeredFlags(h), s.flags);
  }
}

TEST_F(ScopeBlockTest, StartRefusalsStopAndWhatFiresWhenNothingIsArmed) {
  const QvHandle h = openScope(20001);
  ScpStart(h);
  EXPECT_EQ(LibGetLastStatus(), -26) << "nothing can trigger it";
  ScpChTrSetEnabled(h, 0, true);
  // The sine reaches down to 0.125, so a level of 0.1 is never crossed.
  ScpChTrSetLevel(h, 0, 0, 0.1);  // enabled, never fires: enough to start
  ScpStart(h);
  ASSERT_EQ(LibGetLastStatus(), 0);
  // A start during a running measurement is refused with a status of its own.
  ScpStart(h);
  EXPECT_EQ(LibGetLastStatus(), -31);

  ScpStop(h);
  EXPECT_EQ(LibGetLastStatus(), 0);
  // Forcing a stopped instrument is no error; it just has no effect, as the missing event and flag
  // show below.
  ScpForceTrigger(h);
  EXPECT_EQ(LibGetLastStatus(), 0);
  DevTrInSetEnabled(h, 0, true);
  EXPECT_EQ(SimCommand("trigin 20001 0"), 0);
  EXPECT_TRUE(drain(h).empty()) << "stopped: nothing is armed, no event";
  EXPECT_FALSE(ScpIsForceTriggered(h));
  ScpStop(h);
  EXPECT_EQ(LibGetLastStatus(), 0) << "stopping nothing";

  // A completed record stays through a stop and goes at the next start.
  ScpStart(h);
  ScpForceTrigger(h);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  ScpStop(h);
  EXPECT_TRUE(ScpIsDataReady(h));
  ScpStart(h);
  EXPECT_FALSE(ScpIsDataReady(h));
  EXPECT_FALSE(ScpIsForceTriggered(h)) << "the flags are cleared at the start";
  EXPECT_EQ(ScpGetDataRaw(h, nullptr, 0, 0, 1), 0u);
  // Input 0 is still enabled from above, so this pulse now triggers. The silent trigger on channel
  // 0 adds no flag.
  EXPECT_EQ(SimCommand("trigin 20001 0"), 0);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{false, false, {false, false}, {true}}));
}

TEST_F(ScopeBlockTest, AStopWhileAcquiringDropsTheRecordToCome) {
  const QvHandle h = openScope(20001);
  // Makes the record take its real duration, which leaves time for a stop between trigger and
  // record.
  ASSERT_EQ(SimCommand("speed 1"), 0);
  ScpSetRecordLength(h, 100000);  // 0.1 s from the trigger to the record
  // Something must be armed or the start would be refused with -26; the input waits for a command
  // and so cannot fire early.
  DevTrInSetEnabled(h, 0, true);
  ScpStart(h);
  ScpForceTrigger(h);
  ScpStop(h);
  // Long enough for the record to have come, had it not been dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The trigger had happened before the stop, so its event stays, but no 2 follows.
  EXPECT_EQ(drain(h), (Events{5}));
  EXPECT_FALSE(ScpIsDataReady(h));
  ScpStart(h);
  EXPECT_EQ(SimCommand("trigin 20001 0"), 0);
  // Exactly one 5 and one 2, with the input's flag and not the force flag: nothing of the dropped
  // measurement reaches the new one.
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{false, false, {false, false}, {true}}));
}

TEST_F(ScopeBlockTest, ACombinedInstrumentMeasuresItsMembersChannelsAndItsFirstMembersInputs) {
  const QvHandle h = openCombined();
  ASSERT_NE(h, 0u);
  ScpSetRecordLength(h, 800);
  // Input 0 of the combined instrument is that of member 1001; the flags below list no input for
  // 1002.
  DevTrInSetEnabled(h, 0, true);
  ScpStart(h);
  EXPECT_EQ(SimCommand("trigin 1002 0"), 0) << "not the first member";
  EXPECT_TRUE(drain(h).empty());
  EXPECT_EQ(SimCommand("trigin 1001 0"), 0);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{false, false, {false, false, false, false}, {true}}));
  const Read r = read8(h, 4, 0, 800, 800);
  ASSERT_EQ(r.samples, 800u);
  for (uint16_t c = 0; c < 4; ++c) {
    // The waveform follows the channel number within the combination, 0 to 3, not the number
    // within a member.
    for (uint64_t n = 0; n < 800; ++n) ASSERT_EQ(r.data[c][n], expectedSample(c, n, 128, 255)) << c << ' ' << n;
  }

  // The last channel triggers the whole combination. Input 0 is still enabled but gets no pulse,
  // so its flag is cleared.
  ScpChTrSetEnabled(h, 3, true);
  ScpStart(h);
  EXPECT_EQ(takeUntil(h, 2), (Events{5, 2}));
  EXPECT_EQ(triggeredFlags(h), (Flags{false, false, {false, false, false, true}, {false}}));
}

}  // namespace
}  // namespace simtest
