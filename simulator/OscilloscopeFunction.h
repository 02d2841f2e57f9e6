#ifndef ZOLMA_SIMULATOR_OSCILLOSCOPEFUNCTION_H
#define ZOLMA_SIMULATOR_OSCILLOSCOPEFUNCTION_H

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "simulator/InstrumentDescription.h"
#include "simulator/InstrumentFunction.h"
#include "simulator/ScopeCapabilities.h"

namespace qvsim {

class Instrument;

// Events of an oscilloscope's handles.
constexpr uint32_t kEventDataReady = 2;
constexpr uint32_t kEventStreamEnded = 3;
constexpr uint32_t kEventConnectionTestCompleted = 4;
constexpr uint32_t kEventTriggered = 5;

// How raw samples are stored at a resolution: the raw type flag and the raw
// values of the bottom, zero and top of the range.
struct RawFormat {
  uint32_t type;  // 16: u8, 32: u16
  int64_t min;
  int64_t zero;
  int64_t max;
};

// The oscilloscope of an instrument: its settings, its channels with their
// triggers, and the measurements. The calls of the Scp family check their
// arguments and apply the value rules of ScopeCapabilities; this class keeps
// the state and runs the measurement:
//
// - Block mode: a start arms; the first source that fires (an enabled channel
//   trigger whose first level lies strictly between 0.125 and 0.875, 1 ms after
//   the start; an enabled trigger input on "trigin"; the time-out; a forced
//   trigger) triggers with event 5, and the record completes with event 2.
// - Stream mode: a record of L samples completes every max(1 ms, L / fs), each
//   with event 2 unless one still waits; at most 16 records wait unread, and a
//   record that finds 16 waiting ends the stream (event 3), as does the
//   "streamlimit" count.
// - Sample n of channel c (n counted from the start of the measurement, c in
//   the instrument's channel order) is
//   zero + round(0.75 * sin(2 pi (n mod P) / P) * (max - zero)), P = 100 (c + 1),
//   in the raw format of the resolution in force.
//
// Timed steps run on the library's timer thread; each checks that it still
// belongs to the measurement in progress, since one may have been taken for
// running just before it was cancelled. Called only with the library's lock
// held.
class OscilloscopeFunction : public InstrumentFunction {
 public:
  struct Settings {
    uint32_t measureMode;
    uint8_t resolution;
    double sampleFrequency;
    uint64_t recordLength;
    uint32_t segmentCount;
    double preSampleRatio;
    double triggerTimeOut;  // kNoTimeOut: none
    double triggerDelay;
    uint64_t triggerHoldOffCount;
    uint32_t clockSource;
    double clockSourceFrequency;
    uint32_t clockOutput;
    double clockOutputFrequency;
  };
  struct Trigger {
    bool enabled;
    uint64_t kind;
    uint32_t condition;
    std::array<double, 2> levels;
    std::array<double, 2> hysteresises;
    std::array<double, 2> times;
    bool triggered;  // it triggered the last block measurement
  };
  struct Channel {
    bool hasTrigger;
    bool enabled;
    uint64_t coupling;
    double range;
    double bandwidth;
    bool safeGroundEnabled;
    double safeGroundThreshold;
    Trigger trigger;
  };

  // `channelTriggers`: whether each channel has a trigger.
  OscilloscopeFunction(ScopeModel model, std::vector<bool> channelTriggers, double maximumDataRate);

  static std::unique_ptr<OscilloscopeFunction> forModel(ScopeModel model);
  // A combined instrument's oscilloscope: the members' channels in order, the
  // first member's model, the members' summed data rate.
  static std::unique_ptr<OscilloscopeFunction> combine(const std::vector<const OscilloscopeFunction*>& members);

  ScopeModel model() const { return model_; }
  const ScopeCapabilities& capabilities() const { return *capabilities_; }
  uint16_t channelCount() const { return static_cast<uint16_t>(channels_.size()); }
  double maximumDataRate() const { return maximumDataRate_; }

  Settings& settings() { return settings_; }
  // Throws -5 for a channel not below the count.
  Channel& channel(uint16_t index);
  // The trigger of a channel: -5 for a channel not below the count, -2 for one
  // without a trigger.
  Trigger& trigger(uint16_t index);
  unsigned enabledChannelCount() const;
  // The raw format of the resolution in force.
  RawFormat rawFormat() const;

  void reset() override;
  void release() override;

  // ---- measuring; `self` is the instrument this oscilloscope belongs to ----
  bool running() const { return state_ != State::Idle; }
  // -31 while a measurement runs; -26 for a block measurement that nothing
  // can trigger.
  void start(const std::shared_ptr<Instrument>& self);
  void stop(const Instrument& self);
  void forceTrigger(const std::shared_ptr<Instrument>& self);
  void fireTriggerInput(const std::shared_ptr<Instrument>& self, uint16_t input);
  // The control command "streamlimit": the next stream ends by itself after
  // `records` records (0: no limit). Not a setting: opening keeps it.
  void setStreamLimit(uint32_t records) { streamLimit_ = records; }

  bool isDataReady() const;
  // Samples `start` on of the completed block record, or of the oldest unread
  // stream record, which this consumes; writes into the non-null buffers of the
  // measured channels. Answers the number of samples per buffer.
  uint64_t readData(void* const* buffers, uint16_t bufferCount, uint64_t start, uint64_t count);
  uint64_t validPreSampleCount() const;
  bool timeOutTriggered() const { return timeOutTriggered_; }
  bool forceTriggered() const { return forceTriggered_; }
  bool triggerInputTriggered(uint16_t input) const { return triggeredInput_ == input; }

  // Event 4 follows 50 ms later; the result marks the channels asked.
  void startConnectionTest(const std::shared_ptr<Instrument>& self, const uint8_t* channels, uint16_t count);
  void connectionTestData(uint8_t* buffer, uint16_t count) const;

 private:
  enum class State { Idle, Armed, Acquiring, Streaming };
  // Timed work of one kind: the task pending, and the number that the task
  // must still find to do anything.
  struct Timed {
    uint64_t task = 0;
    uint64_t epoch = 0;
  };
  using Step = void (OscilloscopeFunction::*)(const std::shared_ptr<Instrument>& self);

  void setDefaults();
  void after(Timed OscilloscopeFunction::*timed, const std::shared_ptr<Instrument>& self, double seconds, Step step);
  void cancel(Timed& timed);
  void beginData(uint32_t mode);
  void startBlock(const std::shared_ptr<Instrument>& self);
  void startStream(const std::shared_ptr<Instrument>& self);
  void fireChannelTriggers(const std::shared_ptr<Instrument>& self);
  void fireTimeOut(const std::shared_ptr<Instrument>& self);
  void trigger(const std::shared_ptr<Instrument>& self);
  void completeBlock(const std::shared_ptr<Instrument>& self);
  void completeStreamRecord(const std::shared_ptr<Instrument>& self);
  void endStream(const Instrument& self);
  void completeConnectionTest(const std::shared_ptr<Instrument>& self);

  ScopeModel model_;
  const ScopeCapabilities* capabilities_;
  std::vector<Channel> channels_;
  double maximumDataRate_;
  Settings settings_{};

  State state_ = State::Idle;
  Timed measurement_;
  // The last measurement's data (mode 0: none yet).
  uint32_t dataMode_ = 0;
  uint64_t dataLength_ = 0;  // samples per record
  std::vector<bool> dataChannels_;
  bool blockComplete_ = false;
  uint64_t preSamples_ = 0;
  double blockDuration_ = 0;        // from the trigger to the completed record
  std::deque<uint64_t> unreadRecords_;  // numbers of the stream records
  uint64_t recordsMade_ = 0;
  uint32_t recordsToMake_ = 0;  // 0: no limit
  double recordInterval_ = 0;
  bool timeOutTriggered_ = false;
  bool forceTriggered_ = false;
  std::optional<uint16_t> triggeredInput_;
  uint32_t streamLimit_ = 0;

  Timed connectionTest_;
  std::vector<bool> connectionTestAsked_;
  std::vector<bool> connectionTestResult_;
};

}  // namespace qvsim

#endif
