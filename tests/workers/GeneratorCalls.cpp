/*
 * Defines library functions in the test program itself, so that a worker's calls land here first.
 * Each one notes its name and arguments as text and then passes the call on to the simulated
 * library, whose result it returns. The notes and the optional range answer are shared by all
 * tests and guarded by one mutex, so a test has to call reset to start from an empty list.
 */
#include "tests/workers/GeneratorCalls.h"

#include <mutex>

#include "instrument/libqorvan.h"
#include "tests/support/NextSymbol.h"

namespace {

std::mutex callsMutex;
std::vector<std::string> recorded;
std::optional<double> rangeAnswer;

void remember(std::string text)
{
    // The lock covers the list alone and is released before the library is entered.
    std::lock_guard lock(callsMutex);
    recorded.push_back(std::move(text));
}

// Records the call and makes it in the library.
template <typename Result, typename... Arguments>
Result forward(const char* name, QvHandle handle, Arguments... arguments)
{
    // Noted before the call is made, so a call that the library then refuses is in the list too.
    remember(GeneratorCalls::call(name, arguments...));
    // The function pointer's type is built from the argument types deduced here, so each wrapper
    // must pass its parameters on with exactly the library's types. The name is looked up at run
    // time, and the compiler will not catch a misspelling.
    return nextSymbol<Result (*)(QvHandle, Arguments...)>(name)(handle, arguments...);
}

} // namespace

namespace GeneratorCalls {

void reset()
{
    std::lock_guard lock(callsMutex);
    recorded.clear();
    rangeAnswer.reset();
}

std::vector<std::string> calls()
{
    std::lock_guard lock(callsMutex);
    return recorded;
}

std::vector<std::string> callsOf(const std::string& name)
{
    std::vector<std::string> matching;
    // Works on the copy that calls() returns. Taking the lock here as well would deadlock, since
    // the mutex is not recursive.
    for (const std::string& text : calls()) {
        // A call without arguments is the bare name, such as "GenStart". The space after the name
        // keeps "GenSetAmplitude" from matching "GenSetAmplitudeRange 2".
        if (text == name || text.rfind(name + " ", 0) == 0)
            matching.push_back(text);
    }
    return matching;
}

void setAmplitudeRangeAnswer(std::optional<double> range)
{
    std::lock_guard lock(callsMutex);
    rangeAnswer = range;
}

} // namespace GeneratorCalls

extern "C" {

void GenSetDataRawEx(QvHandle h, const void* buffer, uint64_t count, uint32_t rawType, uint32_t flags)
{
    // The buffer is noted as "buffer" or "null", never as an address, so the text is the same in
    // every run.
    forward<void>("GenSetDataRawEx", h, buffer, count, rawType, flags);
}

void GenSetSignalType(QvHandle h, uint32_t signalType) { forward<void>("GenSetSignalType", h, signalType); }

void GenSetAmplitudeAutoRanging(QvHandle h, bool enabled)
{
    forward<void>("GenSetAmplitudeAutoRanging", h, enabled);
}

uint32_t GenGetAmplitudeRanges(QvHandle h, double* buffer, uint32_t count)
{
    return forward<uint32_t>("GenGetAmplitudeRanges", h, buffer, count);
}

void GenSetAmplitudeRange(QvHandle h, double range) { forward<void>("GenSetAmplitudeRange", h, range); }

// Judged like the library's: the answer replaces the value of a call that
// succeeded.
double GenGetAmplitudeRange(QvHandle h)
{
    const double range = forward<double>("GenGetAmplitudeRange", h);
    // Locked only after the call, because forward takes the same mutex to note it.
    std::lock_guard lock(callsMutex);
    return rangeAnswer.value_or(range);
}

void GenSetAmplitude(QvHandle h, double amplitude) { forward<void>("GenSetAmplitude", h, amplitude); }
void GenSetFrequencyMode(QvHandle h, uint32_t mode) { forward<void>("GenSetFrequencyMode", h, mode); }
void GenSetFrequency(QvHandle h, double frequency) { forward<void>("GenSetFrequency", h, frequency); }
void GenSetOffset(QvHandle h, double offset) { forward<void>("GenSetOffset", h, offset); }
void GenSetPhase(QvHandle h, double phase) { forward<void>("GenSetPhase", h, phase); }
void GenSetSymmetry(QvHandle h, double symmetry) { forward<void>("GenSetSymmetry", h, symmetry); }
void GenSetWidth(QvHandle h, double width) { forward<void>("GenSetWidth", h, width); }
void GenSetLeadingEdgeTime(QvHandle h, double time) { forward<void>("GenSetLeadingEdgeTime", h, time); }
void GenSetTrailingEdgeTime(QvHandle h, double time) { forward<void>("GenSetTrailingEdgeTime", h, time); }
bool GenHasPhaseEx(QvHandle h, uint32_t signalType) { return forward<bool>("GenHasPhaseEx", h, signalType); }
void GenSetMode(QvHandle h, uint64_t mode) { forward<void>("GenSetMode", h, mode); }
void GenSetBurstCount(QvHandle h, uint64_t count) { forward<void>("GenSetBurstCount", h, count); }
void GenSetBurstSampleCount(QvHandle h, uint64_t count) { forward<void>("GenSetBurstSampleCount", h, count); }
void GenSetBurstSegmentCount(QvHandle h, uint64_t count) { forward<void>("GenSetBurstSegmentCount", h, count); }
void GenStart(QvHandle h) { forward<void>("GenStart", h); }
void GenStop(QvHandle h) { forward<void>("GenStop", h); }
bool GenIsBurstActive(QvHandle h) { return forward<bool>("GenIsBurstActive", h); }
void GenSetOutputOn(QvHandle h, bool on) { forward<void>("GenSetOutputOn", h, on); }
void GenSetOutputInvert(QvHandle h, bool invert) { forward<void>("GenSetOutputInvert", h, invert); }

double GenVerifyFrequencyEx2(QvHandle h, double frequency, uint32_t frequencyMode, uint32_t signalType,
                             uint64_t dataLength, double width)
{
    return forward<double>("GenVerifyFrequencyEx2", h, frequency, frequencyMode, signalType, dataLength, width);
}

} // extern "C"
