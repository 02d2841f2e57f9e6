// Replies whose size a request names, within what one peer address may hold:
// each is reserved on its connection's account before it is allocated, so
// that connections of one address that ask at once get what fits and a
// refusal for the rest, and the server's resident memory stays within the
// budget with them.
#include "tests/system/ByteBuilder.h"
#include "tests/system/Requests.h"
#include "tests/system/ServerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace systest;

namespace {

constexpr uint64_t MiB = 1 << 20;

constexpr uint32_t kObjectIO = 0x301;
constexpr uint32_t kGetData = 0x40D;
// The generic property that every simulated instrument answers with 4 bytes.
constexpr uint32_t kFourBytes = 79;

constexpr const char* kRefusalEnd = " bytes exceeds what this peer may hold; fetch it in parts";

struct Opening {
    uint32_t command;
    Bytes payload;
};

class ReplyBudgets : public ServerTest {
protected:
    // One connection from the address for each instrument, which it opens.
    std::vector<ProtocolClient> openEach(const std::string& source, const std::vector<Opening>& openings)
    {
        std::vector<ProtocolClient> clients;
        for (const Opening& opening : openings) {
            clients.emplace_back(port(), source);
            const WireMessage reply = clients.back().request(opening.command, opening.payload);
            EXPECT_EQ(reply.status, 0) << reply.describe();
        }
        return clients;
    }

    // The body on a thread for each client at once; what one of them meets
    // beyond the test's checks (the end of its connection) fails the test.
    static void atOnce(std::vector<ProtocolClient>& clients, const std::function<void(ProtocolClient&)>& body)
    {
        std::mutex mutex;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (ProtocolClient& client : clients) {
            threads.emplace_back([&, client = &client] {
                try {
                    body(*client);
                } catch (const std::exception& e) {
                    std::lock_guard lock(mutex);
                    failures.push_back(e.what());
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& failure : failures)
            ADD_FAILURE() << failure;
    }

    // A reply that is either served or refused for its size; true when it
    // was served.
    static bool servedOrRefused(const WireMessage& reply)
    {
        if (reply.status == 0)
            return true;
        EXPECT_EQ(reply.status, 1) << reply.describe();
        EXPECT_TRUE(reply.text().starts_with("Reply of") && reply.text().ends_with(kRefusalEnd)) << reply.text();
        return false;
    }

    size_t endLines()
    {
        size_t lines = 0;
        for (const LogLine& line : server().log())
            lines += line.level == "warning" && line.text.find(") ended: it held ") != std::string::npos;
        return lines;
    }
};

} // namespace

// 0x301 names the capacity of the library's output, up to 256 MiB: six
// instruments on six connections of one address ask for the largest, over
// and over, all at once. Each reply is reserved at that capacity before its
// buffer is made: one fits the address's 300 MiB at a time, the others are
// refused, and the buffer becomes resident only where the library writes
// (4 bytes).
TEST_F(ReplyBudgets, TheLargestObjectIOCapacityStaysWithinTheAddressBudget)
{
    constexpr uint64_t perPeer = 300 * MiB;
    startServer(withLimits("memoryPerPeer=" + std::to_string(perPeer)));
    std::vector<ProtocolClient> clients =
        openEach("127.0.0.2", {{0x102, openPayload(20001)},
                               {0x102, openPayload(20002)},
                               {0x102, openPayload(1001)},
                               {0x102, openPayload(24584, 2, "QORVAN-SIM")},
                               {0x103, openPayload(20003)},
                               {0x104, openPayload(20004)}});
    const bool peakKnown = server().resetPeakResident();
    const uint64_t before = server().residentBytes();
    std::atomic<int> served{0};
    atOnce(clients, [&](ProtocolClient& client) {
        const Bytes largest = ByteBuilder().u32(kFourBytes).u32(0).u32(UINT32_MAX);
        for (int round = 0; round < 4; ++round) {
            std::vector<uint32_t> ids;
            for (int i = 0; i < 4; ++i)
                ids.push_back(client.sendRequest(kObjectIO, largest));
            for (const uint32_t id : ids) {
                const WireMessage reply = client.awaitResponse(id);
                if (servedOrRefused(reply)) {
                    EXPECT_EQ(reply.payload.size(), 8u);
                    ++served;
                }
            }
        }
    });
    const uint64_t peak = server().peakResidentBytes();
    stopServer();
    EXPECT_GT(served.load(), 0) << "one fits at a time";
    if (peakKnown && !builtWithSanitizer()) {
        // The sanitizers' allocators keep what is freed for a while.
        EXPECT_LT(peak - before, perPeer) << "96 replies of 256 MiB were asked for";
    }
    ASSERT_TRUE(accountsPeak());
    EXPECT_LE(*accountsPeak(), perPeer);
}

// Three oscilloscopes on three connections of one address fetch 0x40D
// replies of 40 MB, more than the freed buffers kept for reuse take, at
// once: the address's 64 MiB holds one of them. Each is reserved before it
// is built, so the others are refused with their size and no connection is
// ended, and the server never holds more of them than the budget.
TEST_F(ReplyBudgets, RepliesBuiltAtOnceOnConnectionsOfOneAddressStayWithinItsBudget)
{
    constexpr uint64_t perPeer = 64 * MiB;
    // Samples of channel 0 asked of each; none measured, so the reply is
    // zeroed throughout and resident whole.
    constexpr uint32_t kSamples = 40000000;
    startServer(withLimits("memoryPerPeer=" + std::to_string(perPeer)));
    std::vector<ProtocolClient> clients = openEach(
        "127.0.0.2", {{0x102, openPayload(20001)}, {0x102, openPayload(20002)}, {0x102, openPayload(1001)}});
    const uint16_t channels[] = {2, 4, 2};
    const bool peakKnown = server().resetPeakResident();
    const uint64_t before = server().residentBytes();
    std::atomic<int> served{0};
    atOnce(clients, [&](ProtocolClient& client) {
        const uint16_t n = channels[&client - clients.data()];
        const Bytes fetch = ByteBuilder().u32(0).u32(kSamples).u16(n).u32(1).u8(0x80);
        for (int round = 0; round < 6; ++round) {
            const WireMessage reply = client.awaitResponse(client.sendRequest(kGetData, fetch));
            if (servedOrRefused(reply)) {
                EXPECT_EQ(reply.payload.size(), 8u + 8 * n + kSamples);
                ++served;
            }
        }
    });
    const uint64_t peak = server().peakResidentBytes();
    EXPECT_GT(served.load(), 0) << "one fits at a time";
    EXPECT_EQ(endLines(), 0u) << "a connection of the address was ended";
    if (peakKnown && !builtWithSanitizer()) {
        EXPECT_LT(peak - before, perPeer) << "18 replies of 40 MB were asked for, 3 at a time";
    }
    stopServer();
    ASSERT_TRUE(accountsPeak());
    EXPECT_LE(*accountsPeak(), perPeer);
}
