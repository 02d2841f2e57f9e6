#include "bench/soak/LargestObjectIO.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHold = std::chrono::seconds(30);
constexpr auto kRest = std::chrono::seconds(30);
constexpr auto kOpenAgain = std::chrono::seconds(1);
constexpr auto kIdle = std::chrono::milliseconds(200);
// After a round of which nothing was served: room comes back as the
// server's other peers free theirs, not at once.
constexpr auto kAfterRefusals = std::chrono::milliseconds(100);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr auto kReplyDeadline = std::chrono::seconds(5);
// Requests under way on each connection at once.
constexpr int kPipelined = 4;
constexpr uint32_t kObjectIO = 0x301;
// A generic property that every simulated instrument answers with 4 bytes.
constexpr uint32_t kFourBytes = 79;

// Every instrument that stays plugged in.
std::vector<Instrument> instruments()
{
    std::vector<Instrument> all;
    for (const std::vector<Instrument>* kind : {&oscilloscopes(), &generators(), &i2cHosts()}) {
        for (const Instrument& instrument : *kind) {
            if (!instrument.comesAndGoes)
                all.push_back(instrument);
        }
    }
    return all;
}

} // namespace

LargestObjectIO::LargestObjectIO(const SoakOptions& options, uint32_t source, uint16_t port, AttackTally& tally)
    : options_(options), source_(source), port_(port), tally_(tally),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void LargestObjectIO::run(LoopThread& loop)
{
    while (!loop.stopping()) {
        std::vector<Held> held;
        const auto end = Clock::now() + options_.scaled(kHold);
        auto nextOpen = Clock::now();
        while (Clock::now() < end && !loop.stopping()) {
            try {
                if (Clock::now() >= nextOpen) {
                    openFree(held);
                    nextOpen = Clock::now() + options_.scaled(kOpenAgain);
                }
                if (held.empty())
                    loop.pause(options_.scaled(kIdle));
                else if (askAll(held) == 0)
                    loop.pause(options_.scaled(kAfterRefusals));
            } catch (const std::exception& e) {
                tally_.other(std::string("0x301 of the largest capacity: ") + e.what());
                loop.pause(options_.scaled(kOpenAgain));
            }
        }
        held.clear();
        loop.pause(options_.scaled(kRest));
    }
}

void LargestObjectIO::openFree(std::vector<Held>& held)
{
    for (const Instrument& instrument : instruments()) {
        const bool holding =
            std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.instrument.serial == instrument.serial; });
        if (holding)
            continue;
        AttackConnection connection(source_, port_, options_.scaled(kConnectDeadline));
        const std::optional<systest::WireMessage> reply =
            connection.request(instrument.openCommand, openPayload(instrument), options_.scaled(kReplyDeadline));
        if (!reply)
            throw std::runtime_error("no answer to the open of " + std::to_string(instrument.serial));
        if (reply->status == 0)
            held.push_back({instrument, std::move(connection)});
        else
            tally_.add(AttackTally::ObjectIOBusy);
    }
}

// Sent on every connection first, then read: the server serves the
// connections side by side. One that the server ended is dropped.
int LargestObjectIO::askAll(std::vector<Held>& held)
{
    int served = 0;
    const systest::Bytes largest = systest::ByteBuilder().u32(kFourBytes).u32(0).u32(UINT32_MAX);
    std::vector<std::vector<uint32_t>> ids(held.size());
    std::vector<bool> ended(held.size(), false);
    for (size_t i = 0; i < held.size(); ++i) {
        try {
            for (int k = 0; k < kPipelined; ++k) {
                ids[i].push_back(held[i].connection.sendRequest(kObjectIO, largest, options_.scaled(kReplyDeadline)));
                tally_.add(AttackTally::ObjectIOAsked);
            }
        } catch (const systest::ConnectionClosed&) {
            ended[i] = true;
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        if (ended[i])
            continue;
        try {
            for (const uint32_t id : ids[i]) {
                const std::optional<systest::WireMessage> reply =
                    held[i].connection.awaitResponse(id, options_.scaled(kReplyDeadline));
                if (!reply)
                    throw std::runtime_error("no answer to 0x301");
                served += count(*reply) ? 1 : 0;
            }
        } catch (const systest::ConnectionClosed&) {
            ended[i] = true;
        }
    }
    for (size_t i = held.size(); i-- > 0;) {
        if (ended[i]) {
            tally_.add(AttackTally::ObjectIOEnded);
            held.erase(held.begin() + static_cast<long>(i));
        }
    }
    return served;
}

bool LargestObjectIO::count(const systest::WireMessage& reply)
{
    if (reply.status == 0) {
        tally_.add(AttackTally::ObjectIOServed);
        return true;
    }
    if (reply.status == 1)
        tally_.add(AttackTally::ObjectIORefused);
    else
        tally_.other("0x301 of the largest capacity: answered status " + std::to_string(reply.status));
    return false;
}

} // namespace soak
