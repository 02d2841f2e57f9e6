#include "bench/soak/SessionMaker.h"

#include "tests/system/WireReader.h"

#include <cstdio>
#include <thread>

namespace soak {

using systest::ByteBuilder;
using systest::WireMessage;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPace = std::chrono::milliseconds(100);
constexpr auto kAfterRefusal = std::chrono::seconds(1);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr auto kReplyDeadline = std::chrono::seconds(5);
constexpr auto kCloseAllDeadline = std::chrono::seconds(60);

std::string describe(uint32_t command, const WireMessage& reply)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%x answered status %u", command, reply.status);
    return reply.status == 1 ? text + (" (" + reply.text() + ")") : std::string(text);
}

} // namespace

SessionMaker::SessionMaker(const SoakOptions& options, uint32_t source, uint16_t port, AttackTally& tally)
    : options_(options), source_(source), port_(port), tally_(tally), thread_([this](LoopThread& loop) { run(loop); })
{
}

void SessionMaker::run(LoopThread& loop)
{
    while (!loop.stopping()) {
        Made made = Made::Failed;
        try {
            made = makeOne();
            if (made == Made::Refused)
                closeOldest();
        } catch (const std::exception& e) {
            tally_.other(std::string("sessions: ") + e.what());
        }
        loop.pause(options_.scaled(made == Made::Session ? kPace : kAfterRefusal));
    }
    const auto end = Clock::now() + options_.scaled(kCloseAllDeadline);
    while (!sessions_.empty() && Clock::now() < end) {
        try {
            if (!closeOldest())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } catch (const std::exception& e) {
            tally_.other(std::string("sessions, closing: ") + e.what());
        }
    }
    if (!sessions_.empty())
        tally_.other(std::to_string(sessions_.size()) + " sessions of " + ipv4AddressToString(source_) + " not closed");
}

SessionMaker::Made SessionMaker::makeOne()
{
    AttackConnection connection(source_, port_, options_.scaled(kConnectDeadline));
    const WireMessage list = ask(connection, 0x101);
    if (list.status != 0) {
        outcome(0x101, list);
        return Made::Failed;
    }
    const WireMessage made = ask(connection, 0x107);
    if (made.status == 0 && made.payload.size() == 4) {
        sessions_.push_back(systest::WireReader(made.payload).u32());
        tally_.add(AttackTally::SessionsMade);
        tally_.held(AttackTally::Sessions, source_, static_cast<long>(sessions_.size()));
        return Made::Session;
    }
    if (made.status == 1 && made.text() == "Too many sessions") {
        tally_.add(AttackTally::SessionsRefused);
        return Made::Refused;
    }
    outcome(0x107, made);
    return Made::Failed;
}

bool SessionMaker::closeOldest()
{
    if (sessions_.empty())
        return true;
    AttackConnection connection(source_, port_, options_.scaled(kConnectDeadline));
    const WireMessage attach = ask(connection, 0x106, ByteBuilder().u32(sessions_.front()));
    const std::string text = attach.status == 1 ? attach.text() : "";
    if (attach.status == 0) {
        ask(connection, 0x108);
        ask(connection, 0x100);
    } else if (text == "Too many failed attaches") {
        tally_.add(AttackTally::AttachesRefused);
        return false;
    } else if (text == "Client attached") {
        return false; // the server has not finished detaching it yet
    } else {
        outcome(0x106, attach);
    }
    sessions_.pop_front();
    return true;
}

WireMessage SessionMaker::ask(AttackConnection& connection, uint32_t command, const systest::Bytes& payload)
{
    std::optional<WireMessage> reply = connection.request(command, payload, options_.scaled(kReplyDeadline));
    if (!reply) {
        char text[64];
        std::snprintf(text, sizeof text, "no answer to 0x%x", command);
        throw std::runtime_error(text);
    }
    return std::move(*reply);
}

void SessionMaker::outcome(uint32_t command, const WireMessage& reply)
{
    tally_.other("sessions: " + describe(command, reply));
}

} // namespace soak
