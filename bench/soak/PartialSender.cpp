#include "bench/soak/PartialSender.h"

#include <algorithm>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kTrickle = std::chrono::seconds(5);
constexpr auto kReconnect = std::chrono::seconds(1);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr uint64_t kHeaderSize = 16;

const std::vector<uint8_t>& zeros()
{
    static const std::vector<uint8_t> bytes(1 << 20);
    return bytes;
}

} // namespace

PartialSender::PartialSender(const SoakOptions& options, uint32_t source, uint16_t port, const Plan& plan,
                             unsigned seed, AttackTally& tally)
    : options_(options), source_(source), port_(port), plan_(plan), tally_(tally), random_(seed),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void PartialSender::run(LoopThread& loop)
{
    std::vector<Message> messages(static_cast<size_t>(plan_.connections));
    const double perStep = plan_.bytesPerSecond * std::chrono::duration<double>(kStep).count() / options_.slow;
    const auto quota = static_cast<uint64_t>(perStep / plan_.connections);
    while (loop.pause(kStep)) {
        const Clock::time_point now = Clock::now();
        for (Message& message : messages) {
            if (!message.connection) {
                if (now >= message.next)
                    start(message, now);
            } else if (!advance(message, quota, now)) {
                tally_.add(plan_.ended);
                message.connection.reset();
                message.next = now + options_.scaled(kReconnect);
            } else if (plan_.reconnects && message.sent == message.part) {
                tally_.add(AttackTally::PartialsDropped);
                message.connection.reset();
                message.next = now;
            }
        }
    }
}

void PartialSender::start(Message& message, Clock::time_point now)
{
    try {
        message.connection.emplace(source_, port_, options_.scaled(kConnectDeadline));
    } catch (const std::runtime_error& e) {
        tally_.other(std::string("incomplete messages: ") + e.what());
        message.next = now + options_.scaled(kReconnect);
        return;
    }
    const uint32_t announced = std::uniform_int_distribution<uint32_t>(plan_.smallest, plan_.largest)(random_);
    const double share = std::uniform_real_distribution<double>(0.4, 0.9)(random_);
    message.header = systest::header(0x001, systest::Request << 6, 0, 1, announced);
    message.total = kHeaderSize + announced;
    message.part = kHeaderSize + static_cast<uint64_t>(share * announced);
    message.sent = 0;
    message.trickles = plan_.alwaysTrickles || std::uniform_int_distribution<int>(0, 1)(random_) == 0;
}

bool PartialSender::advance(Message& message, uint64_t quota, Clock::time_point now)
{
    if (!message.connection->alive())
        return false;
    if (message.sent < message.part) {
        if (!sendMore(message, std::min(quota, message.part - message.sent)))
            return false;
        if (message.sent == message.part) {
            message.stalled = now;
            message.next = now + kTrickle;
        }
        return true;
    }
    tally_.held(AttackTally::IncompleteSeconds, source_,
                std::chrono::duration_cast<std::chrono::seconds>(now - message.stalled).count());
    if (!message.trickles || now < message.next || message.sent + 1 >= message.total)
        return true;
    message.next = now + kTrickle;
    return sendMore(message, 1);
}

bool PartialSender::sendMore(Message& message, uint64_t count)
{
    while (count > 0) {
        const bool inHeader = message.sent < kHeaderSize;
        const uint8_t* data = inHeader ? message.header.data() + message.sent : zeros().data();
        const uint64_t room = inHeader ? kHeaderSize - message.sent : zeros().size();
        const std::optional<size_t> taken = message.connection->sendSome(data, std::min(count, room));
        if (!taken)
            return false;
        if (*taken == 0)
            return true; // the socket is full: the rest at a later step
        message.sent += *taken;
        count -= *taken;
    }
    return true;
}

} // namespace soak
