#include "bench/soak/PipelinedRequests.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kReconnect = std::chrono::seconds(1);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr uint32_t kBatchRequests = 4096; // 64 KiB
constexpr size_t kRequestSize = 16;

systest::Bytes batch()
{
    systest::Bytes bytes;
    for (uint32_t id = 1; id <= kBatchRequests; ++id) {
        const systest::Bytes request = systest::message(0x000, systest::Request << 6, 0, id, {});
        bytes.insert(bytes.end(), request.begin(), request.end());
    }
    return bytes;
}

} // namespace

PipelinedRequests::PipelinedRequests(const SoakOptions& options, std::vector<uint32_t> sources, int perSource,
                                     uint16_t port, AttackTally& tally)
    : options_(options), sources_(std::move(sources)), perSource_(perSource), port_(port), tally_(tally),
      batch_(batch()), thread_([this](LoopThread& loop) { run(loop); })
{
}

void PipelinedRequests::run(LoopThread& loop)
{
    std::vector<Pipe> pipes;
    for (const uint32_t source : sources_) {
        for (int i = 0; i < perSource_; ++i)
            pipes.push_back({source, std::nullopt, 0, {}});
    }
    while (loop.pause(options_.scaled(kStep))) {
        const Clock::time_point now = Clock::now();
        for (Pipe& pipe : pipes) {
            if (!pipe.connection && now >= pipe.next) {
                try {
                    pipe.connection.emplace(pipe.source, port_, options_.scaled(kConnectDeadline));
                    pipe.offset = 0;
                } catch (const std::runtime_error& e) {
                    tally_.other(std::string("pipelined requests: ") + e.what());
                    pipe.next = now + options_.scaled(kReconnect);
                }
            } else if (pipe.connection && !pour(pipe)) {
                tally_.add(AttackTally::PipelinesEnded);
                pipe.connection.reset();
                pipe.next = now + options_.scaled(kReconnect);
            }
        }
    }
}

bool PipelinedRequests::pour(Pipe& pipe)
{
    if (pipe.connection->ended())
        return false;
    size_t left = batch_.size();
    while (left > 0) {
        const size_t size = std::min(left, batch_.size() - pipe.offset);
        const std::optional<size_t> taken = pipe.connection->sendSome(batch_.data() + pipe.offset, size);
        if (!taken)
            return false;
        // Whole requests only: a cut one is finished with the next bytes.
        tally_.add(AttackTally::RequestsUnread,
                   static_cast<long>((pipe.offset + *taken) / kRequestSize - pipe.offset / kRequestSize));
        pipe.offset = (pipe.offset + *taken) % batch_.size();
        if (*taken < size)
            return true; // the socket is full: more at the next step
        left -= *taken;
    }
    return true;
}

} // namespace soak
