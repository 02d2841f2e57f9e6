#pragma once

#include "bench/serverbench/CpuPlacement.h"
#include "tests/system/LoopbackPeer.h"

#include <atomic>
#include <cstdint>

namespace bench {

// A plain TCP echo of 16-byte messages, one thread per connection: the cost
// of the bare loopback round trip on this machine. Each connection's thread
// puts itself on the CPU set when it starts (every CPU of the bench for -1).
class Echo {
public:
    explicit Echo(const CpuPlacement& cpus) : cpus_(cpus) {}

    uint16_t port() const { return peer_.port(); }
    void setCpu(int cpu) { cpu_ = cpu; }

private:
    void serve(int fd) const;

    const CpuPlacement& cpus_;
    std::atomic<int> cpu_{-1};
    // Last: its connections' threads use the members above.
    systest::LoopbackPeer peer_{[this](int fd) { serve(fd); }};
};

} // namespace bench
