/*
 * Checks the C++ wrappers of open instruments against a table of what the simulated instruments
 * report. Two tests walk the whole table: one compares the wrapper's trigger lists, class and
 * channels with the row, the other destroys the wrapper and checks that its handle was closed
 * once. The remaining tests read the ranges of a single channel for a given coupling. The fixture
 * restarts the library and clears the probe before each test, so counts read from the probe belong
 * to the running test alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "instrument/Generator.h"
#include "instrument/I2CHost.h"
#include "instrument/LibraryStatus.h"
#include "instrument/OpenDevice.h"
#include "instrument/Oscilloscope.h"
#include "tests/instrument/LibraryFixture.h"

namespace {

// What each simulated instrument function reports.
struct Instrument {
    // The serial number alone does not pick a row: 20002 is listed both as an oscilloscope and as
    // a generator, so the type is needed too.
    uint32_t serialNumber;
    uint32_t type;
    bool keyed; // opened with the key, authentication method bit 2
    size_t triggerInputs;
    size_t triggerOutputs;
    size_t channels;       // oscilloscopes only
    uint32_t untriggered;  // mask of the channels without a trigger
};

const Instrument instruments[] = {
    {20001, QV_DEVICETYPE_OSCILLOSCOPE, false, 1, 1, 2, 0},
    {20002, QV_DEVICETYPE_OSCILLOSCOPE, true, 2, 2, 4, 0},
    {24584, QV_DEVICETYPE_OSCILLOSCOPE, true, 0, 0, 2, 0x2},
    {20002, QV_DEVICETYPE_GENERATOR, true, 2, 2, 0, 0},
    {20003, QV_DEVICETYPE_GENERATOR, false, 1, 1, 0, 0},
    {20004, QV_DEVICETYPE_I2CHOST, false, 0, 0, 0, 0},
};

std::string describe(const Instrument& instrument)
{
    return std::to_string(instrument.serialNumber) + " as type " + std::to_string(instrument.type);
}

// The index is 64 bits wide so that a caller can pass a value beyond 32 bits. An accepted index is
// a non-fatal failure, and an exception of another type leaves the helper and fails the test.
template <typename List>
void expectOutOfRange(const List& list, uint64_t index)
{
    try {
        (void)list[index];
        ADD_FAILURE() << "index " << index << " of " << list.size() << " accepted";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ("Index out of range", error.what());
    }
}

template <typename List>
void expectTriggerList(const List& list, uint32_t handle, size_t count)
{
    EXPECT_EQ(handle, list.handle());
    // Ends this helper before the loop can index past a wrong size; the calling test goes on.
    ASSERT_EQ(count, list.size());
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(handle, list[i].handle);
        EXPECT_EQ(i, list[i].index);
    }
    // One past the end. With a count of 0, as for 24584, the loop checks nothing and index 0 must
    // be refused.
    expectOutOfRange(list, count);
}

void expectTriggerValues(const LibQorvan::OscilloscopeChannelTriggerValues& values, uint32_t handle,
                         uint16_t channel)
{
    EXPECT_EQ(handle, values.handle());
    EXPECT_EQ(channel, values.channel());
    ASSERT_EQ(2u, values.size());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(handle, values[i].handle);
        EXPECT_EQ(channel, values[i].channel);
        EXPECT_EQ(i, values[i].index);
    }
    expectOutOfRange(values, 2);
}

void expectChannels(const LibQorvan::Oscilloscope& scope, const Instrument& instrument)
{
    const LibQorvan::OscilloscopeChannels& channels = scope.channels();
    ASSERT_EQ(instrument.channels, channels.size());
    for (uint16_t ch = 0; ch < channels.size(); ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const LibQorvan::OscilloscopeChannel& channel = channels[ch];
        EXPECT_EQ(scope.handle(), channel.handle());
        EXPECT_EQ(ch, channel.channel());
        const LibQorvan::OscilloscopeChannelTrigger* trigger = channel.trigger();
        // Shifts the channel's bit down to bit 0. For 24584 the mask 0x2 gives 0 for channel 0 and
        // 1 for channel 1, so there only channel 1 must answer null.
        if ((instrument.untriggered >> ch) & 1) {
            EXPECT_EQ(nullptr, trigger);
            continue;
        }
        ASSERT_NE(nullptr, trigger);
        EXPECT_EQ(scope.handle(), trigger->handle());
        EXPECT_EQ(ch, trigger->channel());
        expectTriggerValues(trigger->levels(), scope.handle(), ch);
        expectTriggerValues(trigger->hysteresises(), scope.handle(), ch);
        expectTriggerValues(trigger->times(), scope.handle(), ch);
    }
    expectOutOfRange(channels, channels.size());
    // Cut to 32 bits, this index would be 0 and name a valid channel, so it is refused only if its
    // full width is compared.
    expectOutOfRange(channels, uint64_t{1} << 40);
}

class HandleClassesTest : public LibraryTest {
protected:
    static std::unique_ptr<LibQorvan::Device> open(const Instrument& instrument)
    {
        return instrument.keyed ? openDevice(instrument.serialNumber, instrument.type, keyMethod, key(), simKeyLength)
                                : openDevice(instrument.serialNumber, instrument.type, 1, nullptr, 0);
    }
};

TEST_F(HandleClassesTest, WrappersHoldTheItemsTheInstrumentReports)
{
    for (const Instrument& instrument : instruments) {
        SCOPED_TRACE(describe(instrument));
        const std::unique_ptr<LibQorvan::Device> device = open(instrument);
        ASSERT_NE(0u, device->handle());
        expectTriggerList(device->triggerInputs(), device->handle(), instrument.triggerInputs);
        expectTriggerList(device->triggerOutputs(), device->handle(), instrument.triggerOutputs);
        switch (instrument.type) {
        case QV_DEVICETYPE_OSCILLOSCOPE: {
            // The cast answers null for a wrapper of another class, so it shows that openDevice
            // chose the class to fit the type.
            const auto* scope = dynamic_cast<const LibQorvan::Oscilloscope*>(device.get());
            ASSERT_NE(nullptr, scope);
            expectChannels(*scope, instrument);
            break;
        }
        case QV_DEVICETYPE_GENERATOR:
            EXPECT_NE(nullptr, dynamic_cast<const LibQorvan::Generator*>(device.get()));
            break;
        default:
            EXPECT_NE(nullptr, dynamic_cast<const LibQorvan::I2CHost*>(device.get()));
        }
    }
}

TEST_F(HandleClassesTest, DestroyingAWrapperClosesItsHandleExactlyOnce)
{
    for (const Instrument& instrument : instruments) {
        SCOPED_TRACE(describe(instrument));
        std::unique_ptr<LibQorvan::Device> device = open(instrument);
        const uint32_t handle = device->handle();
        EXPECT_FALSE(canOpen(instrument.serialNumber, instrument.type));
        device.reset(); // through a Device pointer, whatever the wrapper's type
        // Counts add up per handle value for the whole test, so this relies on each open giving a
        // handle that no earlier row had. It must also come before the direct ObjClose below,
        // which the probe counts too.
        EXPECT_EQ(1, LibraryProbe::closeCount(handle));
        EXPECT_TRUE(canOpen(instrument.serialNumber, instrument.type));
        ObjClose(handle);
        EXPECT_EQ(LibQorvan::InvalidHandleException::code, LibGetLastStatus()) << "the handle was closed already";
    }
}

TEST_F(HandleClassesTest, ChannelRangesFollowTheCoupling)
{
    const std::unique_ptr<LibQorvan::Device> device = openDevice(24584, 1, keyMethod, key(), simKeyLength);
    const auto& channel = dynamic_cast<const LibQorvan::Oscilloscope&>(*device).channels()[1];
    std::vector<double> dcVolt;
    try {
        dcVolt = channel.ranges(1);
    } catch (const LibQorvan::NotSupportedException&) {
        GTEST_SKIP() << "the simulated library has no channel ranges yet";
    }
    EXPECT_EQ((std::vector<double>{0.2, 2, 20}), dcVolt);
    // Both lists have three entries, so only the values show that the coupling made a difference.
    EXPECT_EQ((std::vector<double>{0.01, 0.1, 1}), channel.ranges(4));
}

TEST_F(HandleClassesTest, ACouplingWithoutRangesGivesNoRangesButStillAsksTwice)
{
    const std::unique_ptr<LibQorvan::Device> device = openDevice(20001, 1, 1, nullptr, 0);
    const auto& channel = dynamic_cast<const LibQorvan::Oscilloscope&>(*device).channels()[0];
    // Starts non-empty so that the empty result must come from the call.
    std::vector<double> ranges{1.0};
    try {
        ranges = channel.ranges(8); // a coupling the channel lacks
    } catch (const LibQorvan::NotSupportedException&) {
        GTEST_SKIP() << "the simulated library has no channel ranges yet";
    }
    EXPECT_TRUE(ranges.empty());
    // Each pair holds whether a buffer was given and its count. With no ranges to fetch, the
    // second call has no buffer and count 0, just like the first.
    const std::vector<std::pair<bool, uint32_t>> calls{{false, 0}, {false, 0}};
    EXPECT_EQ(calls, LibraryProbe::rangesCalls());
}

TEST_F(HandleClassesTest, ChannelRangesThrowTheLibrarysStatus)
{
    const std::unique_ptr<LibQorvan::Device> device = openDevice(20001, 1, 1, nullptr, 0);
    const auto& channel = dynamic_cast<const LibQorvan::Oscilloscope&>(*device).channels()[0];
    // Status -5 is the one that belongs to InvalidChannelException, whatever the channel asked
    // for.
    simulate("fail ScpChGetRangesEx -5");
    EXPECT_THROW(channel.ranges(1), LibQorvan::InvalidChannelException);
}

} // namespace
