#pragma once

#include "bench/harness/Stopwatch.h"
#include "bench/scopebench/Received.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bench {

// Cuts the received stream into messages with one large receive buffer, so
// that the client costs about what a plain receiver of the same bytes costs.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buffer_(1 << 20) {}

    // The next message; nothing when none is complete at the deadline.
    // Nothing is taken unless a message has begun by the deadline; a message
    // begun is read to its end, whatever the deadline.
    std::optional<Received> next(Clock::time_point deadline);
    // The next message; throws when none came by the deadline.
    Received nextBefore(Clock::time_point deadline);

private:
    // Copies (or, with no target, drops) the next bytes of the stream.
    bool take(uint8_t* target, size_t size, Clock::time_point deadline);
    bool fill(Clock::time_point deadline);

    int fd_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace bench
