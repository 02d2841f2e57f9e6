// Fast streams stopped by the client over TCP: whatever the speed, a stream
// ends at most once, and nothing of it comes after its end. A stream started
// again right after its stop is the new stream.
#include "tests/system/ByteBuilder.h"
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace systest;

namespace {

constexpr uint32_t kStart = 0x40A;
constexpr uint32_t kStop = 0x40B;
constexpr uint32_t kDataInfo = 0x40E;
constexpr uint32_t kStreamEnded = 0x40F;
constexpr uint32_t kRecord = 0x416;

constexpr int kRecordsRead = 20;
constexpr auto kListening = std::chrono::milliseconds(300);

// Each round listens for 0.3 s; the thread sanitizer's runs take fewer of
// them.
constexpr int kRounds = Sanitizers::thread ? 10 : 40;

bool isStreamMessage(const WireMessage& message)
{
    return message.kind() == Event &&
        (message.command == kRecord || message.command == kStreamEnded || message.command == kDataInfo);
}

// What one round received of its stream, in order, and where it went wrong.
struct RoundRecord {
    std::vector<uint32_t> commands;

    void add(const WireMessage& message)
    {
        if (isStreamMessage(message))
            commands.push_back(message.command);
    }
    size_t records() const { return count(kRecord); }
    size_t ends() const { return count(kStreamEnded); }
    size_t count(uint32_t command) const
    {
        size_t n = 0;
        for (const uint32_t c : commands)
            n += c == command ? 1 : 0;
        return n;
    }
    // A message of the stream after its 0x40F.
    bool anythingAfterTheEnd() const
    {
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i] == kStreamEnded)
                return i + 1 < commands.size();
        return false;
    }
    std::string describe() const
    {
        std::string text;
        for (const uint32_t c : commands)
            text += c == kRecord ? "r" : c == kStreamEnded ? " END" : " info ";
        return text;
    }
};

struct SpeedCase {
    std::string name;
    int speed;
};

void PrintTo(const SpeedCase& c, std::ostream* out)
{
    *out << c.name;
}

class StreamStops : public ServerCaseTest<SpeedCase> {
protected:
    // Start, up to 20 records read (a fast stream may end before), 0x40B, then
    // 0.3 s of listening.
    RoundRecord round(ProtocolClient& client)
    {
        RoundRecord received;
        std::vector<WireMessage> others;
        const WireMessage started = client.awaitResponse(
            client.sendRequest(kStart, scopeSettings(0, 1e6, 0, false, {true, true, true, true}, 2)), &others);
        EXPECT_EQ(started.status, 0) << started.text();
        for (const WireMessage& message : others)
            received.add(message);
        while (received.records() < kRecordsRead && received.ends() == 0)
            received.add(client.next());

        others.clear();
        const WireMessage stopped = client.awaitResponse(client.sendRequest(kStop), &others);
        EXPECT_EQ(stopped.status, 0) << stopped.text();
        for (const WireMessage& message : others)
            received.add(message);
        const auto listenUntil = std::chrono::steady_clock::now() + kListening;
        for (auto now = std::chrono::steady_clock::now(); now < listenUntil; now = std::chrono::steady_clock::now()) {
            const std::optional<WireMessage> message =
                client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(listenUntil - now));
            if (message)
                received.add(*message);
        }
        return received;
    }
};

TEST_P(StreamStops, EachStreamEndsAtMostOnceAndNothingFollowsItsEnd)
{
    simulator("speed " + std::to_string(GetParam().speed));
    ProtocolClient client = connect();
    ASSERT_EQ(client.request(0x102, openPayload(20002)).status, 0);
    int withoutEnd = 0;
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const RoundRecord received = round(client);
        EXPECT_LE(received.ends(), 1u) << received.describe();
        EXPECT_FALSE(received.anythingAfterTheEnd()) << received.describe();
        withoutEnd += received.ends() == 0 ? 1 : 0;
    }
    // A 0x40F still queued when 0x40B comes is dropped with the records; most
    // streams end in sight of the client.
    EXPECT_LT(withoutEnd, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Speeds, StreamStops,
                         ::testing::Values(SpeedCase{"Speed300", 300}, SpeedCase{"Speed1000", 1000},
                                           SpeedCase{"Speed3000", 3000}),
                         CaseName());

// How a client starts the next stream behind its stop: both requests in one
// write, or the start sent when the stop's reply has come.
struct RestartCase {
    std::string name;
    bool pipelined;
};

void PrintTo(const RestartCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr int kRestarts = 20;
constexpr size_t kRecordsPerStream = 3;

class StreamRestarts : public ServerCaseTest<RestartCase> {
protected:
    // The stop of the running stream and the start of the next; the start's
    // reply, with the messages that came before it in `others`.
    WireMessage restart(ProtocolClient& client, const Bytes& settings, uint32_t round,
                        std::vector<WireMessage>& others)
    {
        if (!GetParam().pipelined) {
            const WireMessage stopped = client.awaitResponse(client.sendRequest(kStop), &others);
            EXPECT_EQ(stopped.status, 0) << stopped.text();
            return client.awaitResponse(client.sendRequest(kStart, settings), &others);
        }
        const uint32_t stopId = 0x7E000000 + 2 * round;
        const uint32_t startId = stopId + 1;
        Bytes both = message(kStop, 0x40, 0, stopId, {});
        const Bytes start = message(kStart, 0x40, 0, startId, settings);
        both.insert(both.end(), start.begin(), start.end());
        client.send(both);
        const WireMessage stopped = client.awaitResponse(stopId, &others);
        EXPECT_EQ(stopped.status, 0) << stopped.text();
        return client.awaitResponse(startId, &others);
    }
};

// 20002 with its four channels at 1 MHz, in real time. Each restart: the
// stopped stream's one 0x40F ahead of the start's reply, then the new
// stream's records with no 0x40F among them; the start is never refused. The
// last stream ends at its own stop, once.
TEST_P(StreamRestarts, TheStreamStartedAfterAStopIsTheNewStream)
{
    ProtocolClient client = connect();
    ASSERT_EQ(client.request(0x102, openPayload(20002)).status, 0);
    const Bytes settings = scopeSettings(0, 1e6, 0, false, {true, true, true, true}, 2);
    ASSERT_EQ(client.awaitResponse(client.sendRequest(kStart, settings)).status, 0);
    RoundRecord first;
    while (first.records() < kRecordsPerStream && first.ends() == 0)
        first.add(client.next());
    ASSERT_EQ(first.ends(), 0u) << first.describe();

    for (uint32_t i = 0; i < kRestarts; ++i) {
        SCOPED_TRACE("restart " + std::to_string(i));
        // Up to its 0x40F a message is the stopped stream's, behind it the
        // new stream's.
        RoundRecord stopped;
        RoundRecord started;
        const auto take = [&](const WireMessage& message) {
            (stopped.ends() == 0 ? stopped : started).add(message);
        };
        std::vector<WireMessage> others;
        const WireMessage reply = restart(client, settings, i, others);
        ASSERT_EQ(reply.status, 0) << reply.text();
        for (const WireMessage& message : others)
            take(message);
        EXPECT_EQ(stopped.ends(), 1u) << "before the start's reply: " << stopped.describe();
        while (stopped.ends() == 0)
            take(client.next());
        while (started.records() < kRecordsPerStream && started.ends() == 0)
            take(client.next());
        ASSERT_EQ(started.ends(), 0u) << "the new stream ended: " << started.describe();
    }

    ASSERT_EQ(client.awaitResponse(client.sendRequest(kStop)).status, 0);
    RoundRecord last;
    while (last.ends() == 0)
        last.add(client.next());
    const WireMessage ping = client.request(0x000);
    EXPECT_EQ(ping.flags, 0x80) << "a message behind the last end: " << ping.describe();
}

INSTANTIATE_TEST_SUITE_P(Orders, StreamRestarts,
                         ::testing::Values(RestartCase{"StopAndStartInOneWrite", true},
                                           RestartCase{"StartOnTheStopsReply", false}),
                         CaseName());

} // namespace
