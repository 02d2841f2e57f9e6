#pragma once

#include "bench/harness/ServerSetup.h"
#include "tests/system/ChildProcess.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace bench {

// build/zolma as a child on a free port of 127.0.0.1, logging errors only:
// its standard output is dropped, its standard error is this program's, and
// it looks for its UUID file in its temporary folder, not in /var/lib.
class ChildServer {
public:
    // Returns once the server answers request 1 on a new connection; throws
    // when it does not within 60 s.
    ChildServer();
    ~ChildServer() { stop(); }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    // SIGINT; after 30 s SIGKILL. Whether it ended on SIGINT; false once it
    // has been stopped.
    bool stop();

    uint16_t port() const { return setup_.port(); }
    // -1 once it has been stopped.
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // VmRSS of the server process in kB.
    long residentKb() const;
    long threads() const;

private:
    void awaitAnswer() const;

    ServerSetup setup_;
    std::unique_ptr<systest::ChildProcess> process_;
};

} // namespace bench
