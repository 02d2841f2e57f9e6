/*
 * Simulates an oscilloscope as a state machine moved on by delayed tasks; samples are computed
 * when they are read, not while a measurement runs. A block start goes from Armed through
 * trigger() to Acquiring and back to Idle, while a stream repeats one step per record until a
 * limit, an overrun or a stop ends it. Delayed steps are scheduled through after() and made void
 * by cancel(), which share an epoch number per kind of work. beginData() copies the record length
 * and the enabled channels, and readData() works from those copies together with the current
 * resolution.
 */
#include "simulator/OscilloscopeFunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "simulator/Library.h"
#include "simulator/StatusError.h"

namespace qvsim {

namespace {

Library& library() { return Library::instance(); }

// A channel trigger fires 1 ms after the start when its first level lies
// strictly inside this band; other levels never fire.
constexpr double kChannelTriggerDelay = 1e-3;
constexpr double kFiringLevelLow = 0.125;
constexpr double kFiringLevelHigh = 0.875;
// Caps the waiting time, not the data: 5000 samples at 1 kHz would take 5 s, but the block
// completes after 1 s and still delivers all 5000.
constexpr double kBlockDurationMax = 1.0;
constexpr double kRecordIntervalMin = 1e-3;
constexpr size_t kUnreadRecordsMax = 16;
constexpr double kConnectionTestDuration = 0.05;

bool fires(const OscilloscopeFunction::Channel& channel) {
  const auto& trigger = channel.trigger;
  return channel.hasTrigger && trigger.enabled && trigger.levels[0] > kFiringLevelLow &&
         trigger.levels[0] < kFiringLevelHigh;
}

// The waveform of a channel repeats every P samples.
uint64_t periodOf(uint16_t channel) { return 100 * (static_cast<uint64_t>(channel) + 1); }

// Sample n of channel c in a raw format (see the class comment).
int64_t sampleValue(uint16_t channel, uint64_t n, const RawFormat& format) {
  // The sample number is reduced modulo the period before it becomes a double, so the phase stays
  // exact however long a stream has run.
  const uint64_t period = periodOf(channel);
  const double phase = 2 * std::numbers::pi * static_cast<double>(n % period) / static_cast<double>(period);
  // With the 8-bit format, sample 25 of channel 0 is the peak: 128 + round(0.75 * 127) = 223. The
  // trough at sample 75 is 33.
  const int64_t raw = format.zero + std::llround(0.75 * std::sin(phase) * static_cast<double>(format.max - format.zero));
  return std::clamp(raw, format.min, format.max);
}

// Whole periods are copied in blocks of at most this many bytes, a size that
// stays in the cache while it is copied over and over.
constexpr uint64_t kCopyBlockBytes = 64 * 1024;

// One period is worked out, then copied whole periods at a time: what is
// written so far doubles up to a block of whole periods, and that block is
// copied on to the end. The samples are the same as one computed per index.
template <typename Raw>
void writeSamples(void* buffer, uint16_t channel, uint64_t first, uint64_t count, const RawFormat& format) {
  auto* out = static_cast<Raw*>(buffer);
  const uint64_t period = periodOf(channel);
  // The computed period starts at the phase of `first`, not at phase 0. Any P successive samples
  // repeat as a unit, so copying them on is still correct.
  const uint64_t computed = std::min(period, count);
  for (uint64_t i = 0; i < computed; ++i) out[i] = static_cast<Raw>(sampleValue(channel, first + i, format));
  // Channel 0 in bytes gives 65536 / 100 = 655 periods, a block of 65500 samples. The lower bound
  // of one period matters for high channels whose period exceeds the block size: a block of 0
  // would keep the copy loop from advancing.
  const uint64_t block = std::max<uint64_t>(1, kCopyBlockBytes / sizeof(Raw) / period) * period;
  // `written` stays a multiple of the period until the last copy.
  for (uint64_t written = computed; written < count;) {
    // Limiting n to `written` keeps source and destination from overlapping, as memcpy requires.
    // For period 100 and count 1000 the copies are 100, 200, 400 and 200 samples.
    const uint64_t n = std::min({written, block, count - written});
    std::memcpy(out + written, out, n * sizeof(Raw));
    written += n;
  }
}

}  // namespace

// The channels must exist before setDefaults() runs, since it fills in the existing entries and
// keeps their hasTrigger. The data rate is passed separately from the capabilities because a
// combined instrument has a sum of its own.
OscilloscopeFunction::OscilloscopeFunction(ScopeModel model, std::vector<bool> channelTriggers, double maximumDataRate)
    : InstrumentFunction(kOscilloscope),
      model_(model),
      capabilities_(&ScopeCapabilities::of(model)),
      maximumDataRate_(maximumDataRate) {
  for (bool hasTrigger : channelTriggers) {
    Channel channel{};
    channel.hasTrigger = hasTrigger;
    channels_.push_back(channel);
  }
  setDefaults();
}

std::unique_ptr<OscilloscopeFunction> OscilloscopeFunction::forModel(ScopeModel model) {
  // Needed because ScopeCapabilities::of() answers the S2 table for models it does not list.
  if (model == ScopeModel::None) return nullptr;
  const ScopeCapabilities& capabilities = ScopeCapabilities::of(model);
  return std::make_unique<OscilloscopeFunction>(model, capabilities.channelTriggers, capabilities.maximumDataRate);
}

std::unique_ptr<OscilloscopeFunction> OscilloscopeFunction::combine(
    const std::vector<const OscilloscopeFunction*>& members) {
  // Only hasTrigger is taken over from the members' channels; settings start from the defaults.
  // `members` must not be empty, because the first one supplies the model. Two S4 members give 8
  // channels and 80e6.
  std::vector<bool> channelTriggers;
  double rate = 0.0;
  for (const OscilloscopeFunction* member : members) {
    for (const Channel& channel : member->channels_) channelTriggers.push_back(channel.hasTrigger);
    rate += member->maximumDataRate_;
  }
  return std::make_unique<OscilloscopeFunction>(members.front()->model_, std::move(channelTriggers), rate);
}

void OscilloscopeFunction::setDefaults() {
  const ScopeCapabilities& c = *capabilities_;
  // Block mode is preferred, so a model that only streams, such as SX, starts in stream mode. A
  // model without a list of clock frequencies gets 0.
  settings_ = {.measureMode = (c.measureModes & kBlockMode) != 0 ? kBlockMode : kStreamMode,
               .resolution = 8,
               .sampleFrequency = 1e6,
               .recordLength = 5000,
               .segmentCount = 1,
               .preSampleRatio = 0.0,
               .triggerTimeOut = kNoTimeOut,
               .triggerDelay = 0.0,
               .triggerHoldOffCount = 0,
               .clockSource = 2,
               .clockSourceFrequency = c.clockSourceFrequencies.empty() ? 0.0 : c.clockSourceFrequencies.front(),
               .clockOutput = 1,
               .clockOutputFrequency = c.clockOutputFrequencies.empty() ? 0.0 : c.clockOutputFrequencies.front()};
  for (Channel& channel : channels_) {
    // The new value is built in full before it is assigned, so hasTrigger survives. The default
    // range is the smallest one that holds 8: S2 gets 8, while SX, with 0.2, 2 and 20, gets 20.
    channel = {.hasTrigger = channel.hasTrigger,
               .enabled = true,
               .coupling = 1,
               .range = c.range(1, 8.0),
               .bandwidth = *std::max_element(c.bandwidths.begin(), c.bandwidths.end()),
               .safeGroundEnabled = false,
               .safeGroundThreshold = kSafeGroundThresholdMin,
               .trigger = {.enabled = false,
                           .kind = 1,
                           .condition = 0,
                           .levels = {0.5, 0.5},
                           .hysteresises = {0.05, 0.05},
                           .times = {1e-6, 1e-6},
                           .triggered = false}};
  }
}

OscilloscopeFunction::Channel& OscilloscopeFunction::channel(uint16_t index) {
  if (index >= channels_.size()) throw StatusError(status::kInvalidChannel);
  return channels_[index];
}

OscilloscopeFunction::Trigger& OscilloscopeFunction::trigger(uint16_t index) {
  // The index is checked first, so a channel that does not exist is reported as such and not as
  // one without a trigger.
  Channel& c = channel(index);
  if (!c.hasTrigger) throw StatusError(status::kNotSupported);
  return c.trigger;
}

unsigned OscilloscopeFunction::enabledChannelCount() const {
  return static_cast<unsigned>(std::count_if(channels_.begin(), channels_.end(), [](const Channel& c) { return c.enabled; }));
}

RawFormat OscilloscopeFunction::rawFormat() const {
  // Resolutions above 8 share the 16-bit range, so 12-bit data also spans 0 to 65535. Zero sits
  // just above the middle, leaving 127 steps above it and 128 below in the 8-bit format.
  if (settings_.resolution <= 8) return {16, 0, 128, 255};
  return {32, 0, 32768, 65535};
}

void OscilloscopeFunction::reset() {
  // Pending steps are cancelled before the state is cleared, so none of them can act on the reset
  // oscilloscope. The copied record length and channels may stay, because data mode 0 makes
  // readData() answer 0.
  release();
  setDefaults();
  dataMode_ = 0;
  blockComplete_ = false;
  unreadRecords_.clear();
  timeOutTriggered_ = forceTriggered_ = false;
  triggeredInput_.reset();
  connectionTestResult_.clear();
}

void OscilloscopeFunction::release() {
  // Ends the work in progress without queueing an event. A completed block and unread stream
  // records stay readable.
  cancel(measurement_);
  cancel(connectionTest_);
  state_ = State::Idle;
}

// ---- timed steps ----

void OscilloscopeFunction::after(Timed OscilloscopeFunction::*timed, const std::shared_ptr<Instrument>& self,
                                 double seconds, Step step) {
  Timed& t = this->*timed;
  // The epoch is captured but not raised here. A caller must therefore have cancelled earlier work
  // of this kind or be running as its step; otherwise two tasks with the same epoch would both
  // act.
  const uint64_t epoch = t.epoch;
  // The weak pointer lets the instrument be destroyed while a task is pending; the task then does
  // nothing.
  t.task = library().schedule(seconds, [owner = std::weak_ptr<Instrument>(self), timed, epoch, step](Library&) {
    const std::shared_ptr<Instrument> instrument = owner.lock();
    if (!instrument) return;
    OscilloscopeFunction& scope = *instrument->oscilloscope();
    if ((scope.*timed).epoch == epoch) (scope.*step)(instrument);
  });
}

void OscilloscopeFunction::cancel(Timed& timed) {
  // A task already taken for running can no longer be withdrawn, but it finds a different number:
  // scheduled with epoch 3, it does nothing once this has made it 4.
  ++timed.epoch;
  if (timed.task != 0) library().cancelScheduled(std::exchange(timed.task, 0));
}

// ---- measuring ----

void OscilloscopeFunction::start(const std::shared_ptr<Instrument>& self) {
  if (running()) throw StatusError(status::kMeasurementRunning);
  // After a completed block, the finished task's id is still stored although the state is Idle.
  // This clears it and gives the new measurement its own epoch.
  cancel(measurement_);
  if (settings_.measureMode == kBlockMode) {
    startBlock(self);
  } else {
    startStream(self);
  }
}

// The data of a new measurement replaces the last one's.
void OscilloscopeFunction::beginData(uint32_t mode) {
  dataMode_ = mode;
  // Copied so that changing the record length or enabling a channel later does not alter how this
  // measurement is read.
  dataLength_ = settings_.recordLength;
  dataChannels_.clear();
  for (const Channel& c : channels_) dataChannels_.push_back(c.enabled);
  blockComplete_ = false;
  unreadRecords_.clear();
  preSamples_ = 0;
  timeOutTriggered_ = forceTriggered_ = false;
  triggeredInput_.reset();
  for (Channel& c : channels_) c.trigger.triggered = false;
}

void OscilloscopeFunction::startBlock(const std::shared_ptr<Instrument>& self) {
  const bool channelTrigger =
      std::any_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.hasTrigger && c.trigger.enabled; });
  const auto& inputs = self->triggerInputs();
  const bool inputTrigger = std::any_of(inputs.begin(), inputs.end(), [](const auto& i) { return i.enabled; });
  const double timeOut = settings_.triggerTimeOut;
  // Thrown before beginData(), so a refused start leaves the last measurement's data readable. An
  // enabled channel trigger passes even if its level cannot fire; with no time-out, the block then
  // stays armed until it is forced, triggered by an input or stopped.
  if (!channelTrigger && !inputTrigger && timeOut < 0) throw StatusError(status::kNoTriggerEnabled);

  beginData(kBlockMode);
  const double length = static_cast<double>(dataLength_);
  preSamples_ = static_cast<uint64_t>(std::floor(settings_.preSampleRatio * length));
  // Only the part after the trigger takes time. 5000 samples at 1 MHz with a ratio of 0.25 give
  // 1250 pre-samples and a duration of 3.75 ms.
  blockDuration_ = std::min(kBlockDurationMax, length * (1.0 - settings_.preSampleRatio) / settings_.sampleFrequency);
  state_ = State::Armed;
  // Only the earliest timed source is waited for; on a tie the channel
  // trigger comes first.
  const bool channelFires = std::any_of(channels_.begin(), channels_.end(), fires);
  // A time-out of 0.5 ms beats the channel trigger, one of exactly 1 ms does not, and a negative
  // one means none. If neither branch applies, nothing is scheduled and the block waits for an
  // outside trigger.
  if (channelFires && !(timeOut >= 0 && timeOut < kChannelTriggerDelay)) {
    after(&OscilloscopeFunction::measurement_, self, kChannelTriggerDelay, &OscilloscopeFunction::fireChannelTriggers);
  } else if (timeOut >= 0) {
    after(&OscilloscopeFunction::measurement_, self, timeOut, &OscilloscopeFunction::fireTimeOut);
  }
}

void OscilloscopeFunction::startStream(const std::shared_ptr<Instrument>& self) {
  beginData(kStreamMode);
  recordsMade_ = 0;
  // Taking the limit also clears it, so it holds for one stream and the following one is
  // unlimited.
  recordsToMake_ = std::exchange(streamLimit_, 0);
  // 5000 samples at 1 MHz complete every 5 ms; 100 samples would need 0.1 ms and are slowed to 1
  // ms.
  recordInterval_ = std::max(kRecordIntervalMin, static_cast<double>(dataLength_) / settings_.sampleFrequency);
  state_ = State::Streaming;
  after(&OscilloscopeFunction::measurement_, self, recordInterval_, &OscilloscopeFunction::completeStreamRecord);
}

void OscilloscopeFunction::fireChannelTriggers(const std::shared_ptr<Instrument>& self) {
  // Every channel that meets the condition is marked, not just the first, and the marks are set
  // before the event is queued.
  for (Channel& c : channels_) {
    if (fires(c)) c.trigger.triggered = true;
  }
  trigger(self);
}

void OscilloscopeFunction::fireTimeOut(const std::shared_ptr<Instrument>& self) {
  timeOutTriggered_ = true;
  trigger(self);
}

void OscilloscopeFunction::forceTrigger(const std::shared_ptr<Instrument>& self) {
  // Ignored without an error unless a block is waiting for its trigger, so a block cannot be
  // triggered twice.
  if (state_ != State::Armed) return;
  forceTriggered_ = true;
  trigger(self);
}

void OscilloscopeFunction::fireTriggerInput(const std::shared_ptr<Instrument>& self, uint16_t input) {
  if (state_ != State::Armed || !self->triggerInputs().at(input).enabled) return;
  triggeredInput_ = input;
  trigger(self);
}

void OscilloscopeFunction::trigger(const std::shared_ptr<Instrument>& self) {
  // Withdraws a channel trigger or time-out still pending when another source came first. Left in
  // place, it would trigger again and restart the acquisition.
  cancel(measurement_);
  state_ = State::Acquiring;
  library().queueEventOnHandles(*self, kOscilloscope, kEventTriggered, 0);
  after(&OscilloscopeFunction::measurement_, self, blockDuration_, &OscilloscopeFunction::completeBlock);
}

void OscilloscopeFunction::completeBlock(const std::shared_ptr<Instrument>& self) {
  // The measurement has ended and its data is marked ready before the event is queued, so whoever
  // reacts to it can read or start again.
  state_ = State::Idle;
  blockComplete_ = true;
  library().queueEventOnHandles(*self, kOscilloscope, kEventDataReady, 0);
}

void OscilloscopeFunction::completeStreamRecord(const std::shared_ptr<Instrument>& self) {
  // The check comes before the record is added: the 16 waiting records stay readable, and the 17th
  // is dropped.
  if (unreadRecords_.size() >= kUnreadRecordsMax) {
    endStream(*self);  // overrun: this record is lost
    return;
  }
  unreadRecords_.push_back(recordsMade_++);
  library().queueEventOnHandlesOnce(*self, kOscilloscope, kEventDataReady);
  // The last record is stored and announced before the stream ends. With a limit of 3, the third
  // record still brings its data event, followed by the end event.
  if (recordsToMake_ != 0 && recordsMade_ >= recordsToMake_) {
    endStream(*self);
    return;
  }
  after(&OscilloscopeFunction::measurement_, self, recordInterval_, &OscilloscopeFunction::completeStreamRecord);
}

void OscilloscopeFunction::endStream(const Instrument& self) {
  cancel(measurement_);
  state_ = State::Idle;
  library().queueEventOnHandles(self, kOscilloscope, kEventStreamEnded, 0);
}

void OscilloscopeFunction::stop(const Instrument& self) {
  switch (state_) {
    case State::Idle:
      return;
    case State::Armed:
    case State::Acquiring:
      // A stopped block queues no event and, as blockComplete_ is still false, leaves no data to
      // read.
      cancel(measurement_);
      state_ = State::Idle;
      return;
    case State::Streaming:
      // Unlike a stream that ends by itself, a stopped one discards its unread records. Their data
      // event is dropped too, since it would announce data that is gone.
      unreadRecords_.clear();
      library().dropEventOnHandles(self, kOscilloscope, kEventDataReady);
      endStream(self);
      return;
  }
}

bool OscilloscopeFunction::isDataReady() const {
  // Before the first measurement the mode is 0, which takes the stream branch and finds no
  // records.
  return dataMode_ == kBlockMode ? blockComplete_ : !unreadRecords_.empty();
}

uint64_t OscilloscopeFunction::readData(void* const* buffers, uint16_t bufferCount, uint64_t start, uint64_t count) {
  uint64_t first = 0;  // number of the record's first sample in the measurement
  if (dataMode_ == kBlockMode && blockComplete_) {
    first = 0;
  } else if (dataMode_ == kStreamMode && !unreadRecords_.empty()) {
    // Record numbers continue through the stream, so with 5000 samples record 3 starts at sample
    // 15000 and the waveform runs on without a jump.
    first = unreadRecords_.front() * dataLength_;
    // Consumed whatever part is asked for: a read that starts past the end answers 0 and still
    // uses up the record. A block record can be read repeatedly.
    unreadRecords_.pop_front();
  } else {
    return 0;
  }
  // Comparing first keeps the unsigned subtraction from wrapping. For a length of 5000, start 4000
  // and count 2000 give 1000 samples.
  const uint64_t samples = start < dataLength_ ? std::min(count, dataLength_ - start) : 0;
  const RawFormat format = rawFormat();
  const uint16_t channels = std::min(bufferCount, channelCount());
  for (uint16_t c = 0; c < channels && samples > 0; ++c) {
    // Buffers are indexed by channel number, not by position among the enabled channels. A skipped
    // buffer is left untouched and does not change the answer.
    if (buffers[c] == nullptr || !dataChannels_[c]) continue;
    if (format.type == 16) {
      writeSamples<uint8_t>(buffers[c], c, first + start, samples, format);
    } else {
      writeSamples<uint16_t>(buffers[c], c, first + start, samples, format);
    }
  }
  return samples;
}

uint64_t OscilloscopeFunction::validPreSampleCount() const { return dataMode_ == kBlockMode ? preSamples_ : 0; }

// ---- connection test ----

void OscilloscopeFunction::startConnectionTest(const std::shared_ptr<Instrument>& self, const uint8_t* channels,
                                               uint16_t count) {
  // A new request replaces a pending test, so only the later one reports.
  cancel(connectionTest_);
  connectionTestAsked_.assign(channels_.size(), false);
  for (size_t i = 0; i < std::min<size_t>(count, channels_.size()); ++i) connectionTestAsked_[i] = channels[i] != 0;
  after(&OscilloscopeFunction::connectionTest_, self, kConnectionTestDuration,
        &OscilloscopeFunction::completeConnectionTest);
}

void OscilloscopeFunction::completeConnectionTest(const std::shared_ptr<Instrument>& self) {
  connectionTest_.task = 0;
  // The result is replaced on completion, so the previous one stays readable while a new test
  // runs.
  connectionTestResult_ = connectionTestAsked_;
  library().queueEventOnHandles(*self, kOscilloscope, kEventConnectionTestCompleted, 0);
}

void OscilloscopeFunction::connectionTestData(uint8_t* buffer, uint16_t count) const {
  // Entries beyond the channel count are not written; before any test has completed, the others
  // are 0.
  for (size_t i = 0; i < std::min<size_t>(count, channels_.size()); ++i) {
    buffer[i] = i < connectionTestResult_.size() && connectionTestResult_[i] ? 1 : 0;
  }
}

}  // namespace qvsim
