// What the generator worker tells of its instrument: the events of a change
// of the controllable state, of a burst's end and of a removal, and the
// information reply 0x500.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/workers/GeneratorWorkerFixture.h"
#include "tests/workers/LibraryProbe.h"

namespace {

// ---- Events ----

TEST_F(GeneratorWorkerTest, EventSevenSendsThePresentControllableState)
{
    // The loop starts with no event pending, so each message below answers one simulator command.
    attached();
    client->startLoop();
    simulate("controllable 20003 0");
    // The state is read when the event is served, not when it is raised. Without this wait the
    // generator could be controllable again by then, and the first message would carry 1.
    ASSERT_TRUE(client->waitForSent(1));
    simulate("controllable 20003 1");
    ASSERT_TRUE(client->waitForSent(2));
    // Whatever the event's value, the state is asked for.
    simulate("event 20003 2 7 0");
    ASSERT_TRUE(client->waitForSent(3));
    // An event the generator worker does not treat itself goes out as an ordinary device event,
    // with its number and value unchanged.
    simulate("event 20003 2 12 3");
    ASSERT_TRUE(client->waitForSent(4));
    client->stopLoop();

    const std::vector<SentMessage> sent = client->sent();
    ASSERT_EQ(4u, sent.size());
    // The third entry is 1 although that event's value was 0, since the state had last been set to
    // 1.
    const std::vector<uint8_t> expected[] = {{0}, {1}, {1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(GeneratorWorker::eventControllableChanged, sent[i].command);
        EXPECT_EQ(MessageKind::Event, sent[i].kind);
        EXPECT_EQ(1u, sent[i].channel);
        EXPECT_EQ(0u, sent[i].id);
        EXPECT_EQ(expected[i], sent[i].payload) << i;
    }
    EXPECT_EQ(DeviceWorker::commandDeviceEvent, sent[3].command);
    EXPECT_EQ(Wire().u32(12).u32(3).bytes(), sent[3].payload);
}

TEST_F(GeneratorWorkerTest, TheEndOfABurstAndTheRemovalGoToTheDeviceWorker)
{
    attached();
    simulate("speed 1000");
    SentSettings sent;
    sent.mode = 1;
    ask(0x507, settingsRequest(sent));
    client->startLoop();
    // The burst's end must arrive before the instrument is unplugged, or the removal could
    // overtake it and end the connection first.
    ASSERT_TRUE(client->waitForSent(1));
    simulate("unplug 20003");
    ASSERT_TRUE(client->waitForDisconnects(1));
    client->stopLoop();
    const std::vector<SentMessage> messages = client->sent();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(DeviceWorker::commandDeviceEvent, messages[0].command);
    // Event 6 with value 0 arrives in the common form, and the removal adds no message of its own.
    EXPECT_EQ(Wire().u32(6).u32(0).bytes(), messages[0].payload);
    EXPECT_TRUE(log().waitForLine(3, "Client #5: device removed"));
}

// ---- The information reply ----

// The capabilities of the simulated G1 generator, written out.
Wire capabilitiesOfG1(uint16_t triggerInputs, uint16_t triggerOutputs)
{
    // Fields are written in the order of the reply with no padding, so a field added, dropped or
    // resized shifts everything after it.
    Wire record;
    record.u16(triggerInputs).u16(triggerOutputs);
    record.u32(1).u32(32).u8(0).u64(f64(50.0)).u8(14); // connector, raw type, differential, impedance, resolution
    record.u64(0x703).u64(65535);                       // native modes, burst count maximum
    record.u32(0x7F).u64(f64(0.0)).u64(f64(12.0));      // signal types, amplitude limits
    // A count of three and then that many ranges.
    record.u32(3).u64(f64(0.2)).u64(f64(2.0)).u64(f64(12.0));
    record.u64(1).u64(65536); // data length
    record.u32(7).u32(1).u32(1).u32(1).u32(0).u32(2).u32(3).u32(1);
    // The lowest frequency, a count of seven and then seven maxima, as many as the signal types
    // set in 0x7F. The second list below has the same shape.
    record.u64(f64(1e-3)).u32(7);
    for (double maximum : {40e6, 10e6, 20e6, 0.0, 0.0, 10e6, 20e6})
        record.u64(f64(maximum));
    record.u64(f64(1e-3)).u32(7);
    for (double maximum : {0.0, 0.0, 0.0, 0.0, 240e6, 240e6, 0.0})
        record.u64(f64(maximum));
    record.u64(f64(-12.0)).u64(f64(12.0)); // offset
    record.u64(f64(0.0)).u64(f64(1.0));    // phase
    record.u64(f64(0.0)).u64(f64(1.0));    // symmetry
    record.u64(f64(-12.0)).u64(f64(12.0)); // output value
    record.u8(1).u64(65536).u8(1).u64(240000000); // properties 73, 74, output invert, property 75
    record.u32(0x40).u64(1).u64(65536).u32(0x67); // edge times, burst sample count, phase
    // The blob puts a 32-bit length in front of the record, which is the 4 in the size check
    // further down.
    return Wire().blob(record);
}

// The device record of a simulated instrument: the simulator's vendor,
// driver version and calibration date.
Wire deviceInfo(uint32_t serialNumber, uint32_t productId, const char* prefix, const char* shortest,
                const char* suffix, uint64_t firmwareVersion)
{
    // The version holds four 16-bit parts, highest first: 0x0002000000010003 is 2.0.1.3.
    return Wire().blob(Wire()
                           .u32(serialNumber)
                           .u32(productId)
                           .u32(0x5156)
                           .str(prefix)
                           .str(shortest)
                           .str(suffix)
                           .u64(0x0003000100000000)
                           .u64(firmwareVersion)
                           .u32(0x07E8030F));
}

Wire triggerInfo(uint32_t id, const char* name, uint64_t mask)
{
    return Wire().blob(Wire().u32(id).str(name).u64(mask));
}

Wire verifyInfo(uint32_t serialNumber, uint32_t productId)
{
    Wire data;
    // The cast keeps the low byte: 20003 is 0x4E23, so its sixteen bytes run from 0x23 to 0x32.
    for (uint32_t i = 0; i < 16; ++i)
        data.u8(static_cast<uint8_t>(serialNumber + i));
    // The inner blob brings its own length, so the outer one counts 4 + 4 + 4 + 16 = 28 bytes.
    return Wire().blob(Wire().u32(serialNumber ^ 0x5A5A5A5A).u32(productId).blob(data));
}

TEST_F(GeneratorWorkerTest, TheInformationReplyOfTheGenerator)
{
    attached();
    const Wire device = deviceInfo(20003, 25, "Qorvan QG1", "QG1", "-40", 0x0001000100000000); // 1.1.0.0
    // The records follow one another without a total count. The two numbers in the capabilities
    // agree with the trigger records after them: 1 and 1 here, 2 and 2 for the oscilloscope's
    // generator.
    const Wire expected = Wire(device)
                              .append(capabilitiesOfG1(1, 1))
                              .append(triggerInfo(0x1001, "EXT 1", 0x3))
                              .append(triggerInfo(0x2001, "EXT 1", 0x7))
                              .append(verifyInfo(20003, 25));
    // The request carries a word that the reply does not depend on; the next test sends none.
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x500, Wire().u32(1234))));
    // The last line of the record, from the edge times to the phase, makes up the 24 bytes; all
    // before it adds up to 352.
    EXPECT_EQ(4u + 352 + 24, capabilitiesOfG1(1, 1).size());
    // Asking changes nothing.
    EXPECT_EQ(Report().blob().bytes(), report());
    EXPECT_TRUE(client->sent().empty());
}

TEST_F(GeneratorWorkerTest, TheInformationReplyOfAnOscilloscopesGenerator)
{
    // The same capabilities are expected as for the generator above, apart from the trigger
    // counts.
    attached(20002);
    const Wire device = deviceInfo(20002, 22, "Qorvan QS4G", "QS4G", "-250", 0x0002000000010003); // 2.0.1.3
    const Wire expected = Wire(device)
                              .append(capabilitiesOfG1(2, 2))
                              .append(triggerInfo(0x1001, "EXT 1", 0x3))
                              .append(triggerInfo(0x1002, "EXT 2", 0x3))
                              .append(triggerInfo(0x2001, "EXT 1", 0x7))
                              .append(triggerInfo(0x2002, "EXT 2", 0x7))
                              .append(verifyInfo(20002, 22));
    EXPECT_EQ(expected.bytes(), payloadOf(*ask(0x500)));
}

TEST_F(GeneratorWorkerTest, AFailedPropertyReadFailsTheInformationReply)
{
    attached();
    // Property 73 is the read that meets the failure. One failed property fails the whole reply,
    // so a client never gets a record with a gap, and the count of 1 below shows that the read is
    // not repeated.
    simulate("fail ObjIO -4");
    const Answer refused = answer(0x500);
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("ObjIO 73 failed", refused.text);
    EXPECT_EQ(1, LibraryProbe::objIOCount(73));
}

} // namespace
