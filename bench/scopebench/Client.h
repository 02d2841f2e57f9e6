#pragma once

#include "bench/harness/Descriptor.h"
#include "bench/scopebench/Reader.h"
#include "bench/scopebench/Received.h"
#include "tests/system/ByteBuilder.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace bench {

// A connection to 127.0.0.1:port; throws when it is refused.
Descriptor connectTo(uint16_t port);

// A connection to the server: requests may be sent from two threads.
class Client {
public:
    explicit Client(uint16_t port) : fd_(connectTo(port)), reader_(fd_.get()) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request; its id.
    uint32_t send(uint32_t command, const systest::Bytes& payload = {});
    // Reads up to the response with this id; the messages before it go to
    // `seen`. Throws for an error status.
    Received awaitResponse(uint32_t id, const std::function<void(const Received&)>& seen = {});
    Received request(uint32_t command, const systest::Bytes& payload = {})
    {
        return awaitResponse(send(command, payload));
    }
    Reader& reader() { return reader_; }

private:
    Descriptor fd_;
    Reader reader_;
    std::mutex sendMutex_;
    uint32_t nextId_ = 1;
};

} // namespace bench
