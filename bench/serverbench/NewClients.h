#pragma once

#include "bench/serverbench/ChildServer.h"

#include <chrono>
#include <optional>

namespace bench {

// New clients of the server, one after another, each from the next of 250
// addresses: an ended client counts for its address until it is deleted,
// and one address would soon meet its cap.
class NewClients {
public:
    explicit NewClients(const ChildServer& server) : server_(server) {}

    // Milliseconds from the connect of a new client to the answer to its
    // request 1. With a deadline, nothing when the answer did not come by
    // then; without one, a connection that fails throws.
    std::optional<double> wait(std::optional<std::chrono::seconds> deadline = {});

private:
    const ChildServer& server_;
    int next_ = 0;
};

} // namespace bench
