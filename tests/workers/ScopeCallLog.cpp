/*
 * Defines functions with the names of the library's own, so that calls land here first, are noted
 * as text lines and then go on to the library's function. Three getters are not noted; instead a
 * test can replace their result or make a chosen call fail. The lines and these overrides share
 * one state behind one mutex, which is released before the library is called. A test resets the
 * state, lets the code under test run, then reads the lines back.
 */
#include "tests/workers/ScopeCallLog.h"

#include <mutex>
#include <sstream>

#include "instrument/libqorvan.h"
#include "tests/support/NextSymbol.h"

namespace {

struct LogState {
    std::vector<std::string> calls;
    // Empty lets the library's answer through; a set value replaces it, even when that value is 0.
    std::optional<uint32_t> levelCount;
    std::optional<uint32_t> rawType;
    // Counts down with each ScpGetMeasureModes call; the call that brings it to 0 fails, and at 0
    // nothing fails.
    int measureModesCallsToFailure = 0;
};

std::mutex logMutex;
LogState state;

// Runs f on the state with the mutex held. The return type is plain auto, so a result such as the
// list of calls is copied before the lock is released. f must not call locked() or record()
// itself, because the mutex is not recursive.
template <typename Function>
auto locked(Function f)
{
    std::lock_guard lock(logMutex);
    return f(state);
}

void put(std::ostringstream& line, bool value)
{
    line << (value ? 1 : 0);
}
// A stream would print a uint8_t as a character; widened to unsigned, a resolution of 8 reads "8".
void put(std::ostringstream& line, uint8_t value)
{
    line << unsigned{value};
}
// Takes every type without an overload of its own. Doubles get the stream's default six digits, so
// 1e6 is written as "1e+06" and close values can give the same line.
template <typename T>
void put(std::ostringstream& line, T value)
{
    line << value;
}

// An array of n channel bytes.
struct Bytes {
    const uint8_t* data;
    uint16_t n;
};

// The length comes first, then the values: the two bytes 1 and 0 become "2 [1 0]".
void put(std::ostringstream& line, Bytes bytes)
{
    line << bytes.n << " [";
    for (uint16_t i = 0; i < bytes.n; ++i)
        line << (i == 0 ? "" : " ") << unsigned{bytes.data[i]};
    line << "]";
}

// Builds the line outside the lock: the name, then each argument after one space, in the order
// given. Without arguments the line is the bare name, with no trailing space.
template <typename... Arguments>
void record(const char* name, Arguments... arguments)
{
    std::ostringstream line;
    line << name;
    ((line << ' ', put(line, arguments)), ...);
    locked([&](LogState& s) {
        s.calls.push_back(line.str());
        return 0;
    });
}

// The library's own function of this name and type.
template <typename Function>
Function real(const char* name)
{
    return nextSymbol<Function>(name);
}

} // namespace

namespace ScopeCallLog {

// Clears the overrides along with the lines, so set them after a reset, not before.
void reset()
{
    locked([](LogState& s) {
        s = LogState{};
        return 0;
    });
}

std::vector<std::string> calls()
{
    return locked([](LogState& s) { return s.calls; });
}

// Compares only the start of the line, so "ScpStart" also finds the lines of
// ScpStartConnectionTestEx. Add a trailing space or the arguments to narrow it down.
std::vector<std::string> callsOf(const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& call : calls())
        if (call.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(call);
    return matching;
}

void setLevelCount(std::optional<uint32_t> count)
{
    locked([count](LogState& s) { return s.levelCount = count; });
}

void setRawType(std::optional<uint32_t> flag)
{
    locked([flag](LogState& s) { return s.rawType = flag; });
}

// Counts from the next call: with 2, the first call passes (2 to 1), the second fails (1 to 0) and
// later ones pass again. 0 turns it off.
void failMeasureModesCall(int nth)
{
    locked([nth](LogState& s) { return s.measureModesCallsToFailure = nth; });
}

} // namespace ScopeCallLog

// Each recorded function: its line, then the library's own call.
#define FORWARD(name, ...)                                                                                             \
    static const auto next = real<decltype(&name)>(#name);                                                             \
    record(#name __VA_OPT__(, ) __VA_ARGS__)

extern "C" {

// As in the functions below, the handle is passed on but left out of the line. The line is written
// before the library runs, so a call that the library refuses is listed too.
void ScpSetMeasureMode(QvHandle h, uint32_t mask)
{
    FORWARD(ScpSetMeasureMode, mask);
    next(h, mask);
}

void ScpSetClockSource(QvHandle h, uint32_t mask)
{
    FORWARD(ScpSetClockSource, mask);
    next(h, mask);
}

void ScpSetClockSourceFrequency(QvHandle h, double frequency)
{
    FORWARD(ScpSetClockSourceFrequency, frequency);
    next(h, frequency);
}

void ScpSetClockOutput(QvHandle h, uint32_t mask)
{
    FORWARD(ScpSetClockOutput, mask);
    next(h, mask);
}

void ScpSetClockOutputFrequency(QvHandle h, double frequency)
{
    FORWARD(ScpSetClockOutputFrequency, frequency);
    next(h, frequency);
}

void ScpSetResolution(QvHandle h, uint8_t resolution)
{
    FORWARD(ScpSetResolution, resolution);
    next(h, resolution);
}

void ScpSetSampleFrequency(QvHandle h, double frequency)
{
    FORWARD(ScpSetSampleFrequency, frequency);
    next(h, frequency);
}

// The line holds the length asked for; the one the library returns goes only to the caller.
uint64_t ScpSetRecordLength(QvHandle h, uint64_t length)
{
    FORWARD(ScpSetRecordLength, length);
    return next(h, length);
}

void ScpSetSegmentCount(QvHandle h, uint32_t count)
{
    FORWARD(ScpSetSegmentCount, count);
    next(h, count);
}

void ScpSetPreSampleRatio(QvHandle h, double ratio)
{
    FORWARD(ScpSetPreSampleRatio, ratio);
    next(h, ratio);
}

void ScpSetTriggerHoldOffCount(QvHandle h, uint64_t count)
{
    FORWARD(ScpSetTriggerHoldOffCount, count);
    next(h, count);
}

void ScpSetTriggerTimeOut(QvHandle h, double timeOut)
{
    FORWARD(ScpSetTriggerTimeOut, timeOut);
    next(h, timeOut);
}

void ScpSetTriggerDelay(QvHandle h, double delay)
{
    FORWARD(ScpSetTriggerDelay, delay);
    next(h, delay);
}

void ScpStart(QvHandle h)
{
    FORWARD(ScpStart);
    next(h);
}

// Gives exactly "ScpStop", so a test can compare the whole list of stops with one such entry.
void ScpStop(QvHandle h)
{
    FORWARD(ScpStop);
    next(h);
}

void ScpChSetEnabled(QvHandle h, uint16_t ch, bool enabled)
{
    FORWARD(ScpChSetEnabled, ch, enabled);
    next(h, ch, enabled);
}

bool ScpChGetEnabled(QvHandle h, uint16_t ch)
{
    FORWARD(ScpChGetEnabled, ch);
    return next(h, ch);
}

void ScpChSetCoupling(QvHandle h, uint16_t ch, uint64_t coupling)
{
    FORWARD(ScpChSetCoupling, ch, coupling);
    next(h, ch, coupling);
}

void ScpChSetRange(QvHandle h, uint16_t ch, double range)
{
    FORWARD(ScpChSetRange, ch, range);
    next(h, ch, range);
}

void ScpChSetBandwidth(QvHandle h, uint16_t ch, double bandwidth)
{
    FORWARD(ScpChSetBandwidth, ch, bandwidth);
    next(h, ch, bandwidth);
}

void ScpChTrSetEnabled(QvHandle h, uint16_t ch, bool enabled)
{
    FORWARD(ScpChTrSetEnabled, ch, enabled);
    next(h, ch, enabled);
}

void ScpChTrSetKind(QvHandle h, uint16_t ch, uint64_t kind)
{
    FORWARD(ScpChTrSetKind, ch, kind);
    next(h, ch, kind);
}

void ScpChTrSetLevel(QvHandle h, uint16_t ch, uint32_t index, double level)
{
    FORWARD(ScpChTrSetLevel, ch, index, level);
    next(h, ch, index, level);
}

void ScpChTrSetHysteresis(QvHandle h, uint16_t ch, uint32_t index, double hysteresis)
{
    FORWARD(ScpChTrSetHysteresis, ch, index, hysteresis);
    next(h, ch, index, hysteresis);
}

void ScpChTrSetCondition(QvHandle h, uint16_t ch, uint32_t condition)
{
    FORWARD(ScpChTrSetCondition, ch, condition);
    next(h, ch, condition);
}

void ScpChTrSetTime(QvHandle h, uint16_t ch, uint32_t index, double time)
{
    FORWARD(ScpChTrSetTime, ch, index, time);
    next(h, ch, index, time);
}

// Buffer addresses differ from run to run, so the line shows only which channels have one: 1 for a
// buffer, 0 for null. Two channels without buffers, read from 0 for 33333 samples, give
// "ScpGetDataRaw 2 0 33333 [00]". The array must hold channelCount entries.
uint64_t ScpGetDataRaw(QvHandle h, void** buffers, uint16_t channelCount, uint64_t start, uint64_t count)
{
    std::string given;
    for (uint16_t i = 0; i < channelCount; ++i)
        given += buffers[i] != nullptr ? '1' : '0';
    FORWARD(ScpGetDataRaw, channelCount, start, count, "[" + given + "]");
    return next(h, buffers, channelCount, start, count);
}

uint64_t ScpVerifyRecordLengthEx(QvHandle h, uint64_t length, uint32_t mode, uint8_t resolution,
                                 const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpVerifyRecordLengthEx, length, mode, resolution, Bytes{channels, n});
    return next(h, length, mode, resolution, channels, n);
}

double ScpVerifySampleFrequencyEx(QvHandle h, double frequency, uint32_t mode, uint8_t resolution,
                                  const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpVerifySampleFrequencyEx, frequency, mode, resolution, Bytes{channels, n});
    return next(h, frequency, mode, resolution, channels, n);
}

// The frequencies array is passed on but not noted; only its count is in the line.
void ScpVerifySampleFrequenciesEx(QvHandle h, double* frequencies, uint32_t count, uint32_t mode, uint32_t verifyMode,
                                  uint8_t resolution, const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpVerifySampleFrequenciesEx, count, mode, verifyMode, resolution, Bytes{channels, n});
    next(h, frequencies, count, mode, verifyMode, resolution, channels, n);
}

uint32_t ScpVerifySegmentCountEx2(QvHandle h, uint32_t segments, uint32_t mode, uint64_t length,
                                  const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpVerifySegmentCountEx2, segments, mode, length, Bytes{channels, n});
    return next(h, segments, mode, length, channels, n);
}

double ScpVerifyTriggerDelayEx(QvHandle h, double delay, uint32_t mode, double frequency)
{
    FORWARD(ScpVerifyTriggerDelayEx, delay, mode, frequency);
    return next(h, delay, mode, frequency);
}

bool ScpChIsAvailableEx(QvHandle h, uint16_t ch, uint32_t mode, double frequency, uint8_t resolution,
                        const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpChIsAvailableEx, ch, mode, frequency, resolution, Bytes{channels, n});
    return next(h, ch, mode, frequency, resolution, channels, n);
}

// Both arrays are read up to n, so each needs n entries; the channels come before the triggers in
// the line.
bool ScpChTrIsAvailableEx(QvHandle h, uint16_t ch, uint32_t mode, double frequency, uint8_t resolution,
                          const uint8_t* channels, const uint8_t* triggers, uint16_t n)
{
    FORWARD(ScpChTrIsAvailableEx, ch, mode, frequency, resolution, Bytes{channels, n}, Bytes{triggers, n});
    return next(h, ch, mode, frequency, resolution, channels, triggers, n);
}

void ScpStartConnectionTestEx(QvHandle h, const uint8_t* channels, uint16_t n)
{
    FORWARD(ScpStartConnectionTestEx, Bytes{channels, n});
    next(h, channels, n);
}

// The library is called even when an override is set, so its side effects stay the same and only
// the returned count changes. No line is noted.
uint32_t ScpChTrGetLevelCount(QvHandle h, uint16_t ch)
{
    static const auto next = real<decltype(&ScpChTrGetLevelCount)>("ScpChTrGetLevelCount");
    const uint32_t count = next(h, ch);
    return locked([count](LogState& s) { return s.levelCount.value_or(count); });
}

uint32_t ScpChGetDataRawType(QvHandle h, uint16_t ch)
{
    static const auto next = real<decltype(&ScpChGetDataRawType)>("ScpChGetDataRawType");
    const uint32_t flag = next(h, ch);
    return locked([flag](LogState& s) { return s.rawType.value_or(flag); });
}

uint32_t ScpGetMeasureModes(QvHandle h)
{
    static const auto next = real<decltype(&ScpGetMeasureModes)>("ScpGetMeasureModes");
    // The test for a count above 0 comes first, so the counter never drops below 0. Decision and
    // countdown happen under one lock, so with concurrent callers just one call fails.
    const bool fail =
        locked([](LogState& s) { return s.measureModesCallsToFailure > 0 && --s.measureModesCallsToFailure == 0; });
    // An unknown handle leaves the status of an invalid handle.
    return next(fail ? 0xFFFFFFFFu : h);
}

} // extern "C"
