/*
 * Compares how fast the server hands out a finished record with how fast a plain peer sends
 * replies of the same size. For each resolution one record is measured, then each round fetches it
 * ten times from the peer and ten times from the server, sending a request only after the reply
 * before it. The server is asked over the caller's connection, while each plain round opens its
 * own.
 */
#include "bench/scopebench/BlockData.h"

#include "bench/harness/Failure.h"
#include "bench/harness/Samples.h"
#include "bench/harness/Stopwatch.h"
#include "bench/scopebench/PlainPeer.h"
#include "bench/scopebench/ScopeRequests.h"
#include "tests/system/LoopbackSockets.h"

#include <cstdio>
#include <string>
#include <tuple>

namespace bench {

namespace {

constexpr int kBlockFetches = 10;

// MB/s of `kBlockFetches` requests of 0x40D-sized replies from the plain peer.
double plainBlockRate(uint16_t port, size_t replySize)
{
    const Descriptor fd = connectTo(port);
    Reader reader(fd.get());
    const systest::Bytes request = systest::message(commandGetData, 0x40, 0, 1, {});
    // Started after connecting, so that the rate leaves out the connection's setup.
    const Stopwatch watch;
    for (int i = 0; i < kBlockFetches; ++i) {
        if (!systest::sendAll(fd.get(), request.data(), request.size()))
            fail("plain request");
        reader.nextBefore(Clock::now() + kDeadline);
    }
    return double(kBlockFetches) * double(replySize) / watch.seconds() / 1e6;
}

double zolmaBlockRate(Client& client, uint64_t samples, size_t replySize)
{
    const systest::Bytes request =
        systest::ByteBuilder().u32(0).u32(static_cast<uint32_t>(samples)).u16(kChannels).raw(allChannels());
    const Stopwatch watch;
    for (int i = 0; i < kBlockFetches; ++i) {
        const Received reply = client.request(commandGetData, request);
        // The reply's payload begins with its sample count, and replySize includes 16 bytes beyond
        // the payload. A short reply ends the run instead of passing for a fast one.
        if (reply.u32At(0) != samples || reply.payloadSize + 16 != replySize)
            fail("0x40D answered " + std::to_string(reply.u32At(0)) + " samples in " +
                 std::to_string(reply.payloadSize) + " bytes");
    }
    return double(kBlockFetches) * double(replySize) / watch.seconds() / 1e6;
}

// Starts a block measurement of the largest record and waits for its data.
void measureBlock(Client& client, uint8_t resolution, uint64_t samples)
{
    // The notice of new data may come before the response to the start or after it: the callback
    // catches the first case, the loop below the second.
    bool ready = false;
    client.awaitResponse(client.send(commandStart, settings(1, resolution, 100e6, samples)),
                         [&](const Received& m) { ready = ready || m.command == commandDataInfo; });
    // One deadline covers the whole loop, so that other messages arriving do not extend the wait.
    const auto deadline = Clock::now() + kDeadline;
    while (!ready)
        ready = client.reader().nextBefore(deadline).command == commandDataInfo;
}

} // namespace

void benchBlock(Client& client, int rounds)
{
    std::printf("block data, 0x40D of the largest record, 4 channels, %d fetches a round:\n", kBlockFetches);
    // Both records take 2 MiB a channel: 2097152 samples of 1 byte, or 1048576 of 2.
    for (const auto& [resolution, samples, sampleSize] :
         {std::tuple<uint8_t, uint64_t, uint64_t>{8, 2097152, 1}, {16, 1048576, 2}}) {
        measureBlock(client, resolution, samples);
        const size_t size = dataMessageSize(samples, sampleSize);
        PlainPeer plain(size, false);
        Samples zolma, loopback, ratios;
        for (int round = 0; round < rounds; ++round) {
            const double plainRate = plainBlockRate(plain.port(), size);
            const double zolmaRate = zolmaBlockRate(client, samples, size);
            loopback.add(plainRate);
            zolma.add(zolmaRate);
            // Each ratio pairs neighbouring runs, so the median printed can differ from the ratio
            // of the two printed medians.
            ratios.add(zolmaRate / plainRate);
        }
        std::printf("  %2u bits, %zu-byte replies: zolma %7.0f MB/s  plain %7.0f MB/s  ratio %.3f (target >= 0.6)\n",
                    unsigned(resolution), size, zolma.median(), loopback.median(), ratios.median());
    }
}

} // namespace bench
