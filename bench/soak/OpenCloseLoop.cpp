#include "bench/soak/OpenCloseLoop.h"

namespace soak {

namespace {

constexpr auto kAfterMiss = std::chrono::seconds(1);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr auto kReplyDeadline = std::chrono::seconds(5);

} // namespace

OpenCloseLoop::OpenCloseLoop(const SoakOptions& options, uint32_t source, uint16_t port, Instrument instrument,
                             AttackTally& tally)
    : options_(options), source_(source), port_(port), instrument_(instrument), tally_(tally),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void OpenCloseLoop::run(LoopThread& loop)
{
    std::optional<AttackConnection> connection;
    while (!loop.stopping()) {
        try {
            if (!connection)
                connection.emplace(source_, port_, options_.scaled(kConnectDeadline));
            if (cycle(*connection)) {
                tally_.add(AttackTally::OpenCloseCycles);
                continue;
            }
        } catch (const std::exception& e) {
            tally_.other(std::string("open-close loop: ") + e.what());
            connection.reset();
        }
        tally_.add(AttackTally::OpenCloseMisses);
        loop.pause(options_.scaled(kAfterMiss));
    }
}

bool OpenCloseLoop::cycle(AttackConnection& connection)
{
    const std::optional<systest::WireMessage> open =
        connection.request(instrument_.openCommand, openPayload(instrument_), options_.scaled(kReplyDeadline));
    if (!open)
        throw std::runtime_error("no answer to the open");
    if (open->status != 0)
        return false; // in use: by a client, most likely
    if (!connection.request(0x100, {}, options_.scaled(kReplyDeadline)))
        throw std::runtime_error("no answer to 0x100");
    return true;
}

} // namespace soak
