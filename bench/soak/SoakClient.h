#pragma once

#include "bench/soak/Instrument.h"
#include "bench/soak/SessionPool.h"
#include "bench/soak/SoakOptions.h"
#include "bench/soak/SoakTally.h"
#include "tests/system/ProtocolClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace soak {

// One client of the soak: on its own thread it connects again and again and
// does one random thing per connection (watch the device list, measure a
// block or a stream, drive a generator or an I2C host, attach a session of
// the pool), then leaves in a random way: closing its worker, closing the
// connection, resetting it, or detaching a new session into the pool.
// Answers a sound server may give count as expected; any other answer, a
// missing one or a connection the server ends without cause is unexpected.
class SoakClient {
public:
    SoakClient(const SoakOptions& options, uint16_t port, SessionPool& sessions, SoakTally& tally, unsigned seed);

    // Actions one after the other until `stop` is set; each ends within its deadlines.
    void run(const std::atomic<bool>& stop);
    // Attaches and closes the sessions waiting in the pool, at the pool's
    // rate, until none waits or the deadline passes.
    void closeWaitingSessions(std::chrono::milliseconds deadline);

private:
    void act(const std::function<void()>& action);
    void deviceList();
    void scopeBlock();
    void scopeStream();
    void generator();
    void i2cHost();
    void reattach();
    void serverInfo();

    // Attaches the session taken from the pool and gives it back or up.
    void reuse(const SessionPool::Session& session, bool closeIt);
    // Whether the session lives on detached after this.
    bool attachSession(const SessionPool::Session& session, bool closeIt);
    void useAttached(systest::ProtocolClient& client, uint32_t type);
    void leave(systest::ProtocolClient& client, const Instrument* instrument);
    void detachSession(systest::ProtocolClient& client, uint32_t serial, uint32_t type);
    void watchDeviceList(systest::ProtocolClient& client, std::chrono::milliseconds span);
    void checkListEvent(const systest::WireMessage& message);
    void containedHandles(systest::ProtocolClient& client);

    // A new connection, answered once.
    systest::ProtocolClient connect();
    bool opened(systest::ProtocolClient& client, const Instrument& instrument);
    // The response to a request; throws when none comes within the reply
    // deadline. The messages before it go to `early` when given. Its wait
    // is counted from `start`, by default the request's sending.
    systest::WireMessage ask(systest::ProtocolClient& client, uint32_t command, const systest::Bytes& payload = {},
                             std::vector<systest::WireMessage>* early = nullptr,
                             std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
    // True for a success; any other answer is counted, as expected for an
    // instrument that comes and goes, else as unexpected.
    bool succeeded(const systest::WireMessage& reply, const std::string& request);

    const Instrument& pick(const std::vector<Instrument>& instruments);
    int pick(int count);
    std::chrono::milliseconds span(int fromMs, int toMs);

    const SoakOptions& options_;
    const uint16_t port_;
    SessionPool& sessions_;
    SoakTally& tally_;
    std::mt19937 random_;
    const std::chrono::milliseconds replyDeadline_;
    // What the current action does, for the tally.
    std::string action_;
    // The current action uses an instrument that comes and goes: the server
    // may refuse its requests or end the connection.
    bool comesAndGoes_ = false;
};

} // namespace soak
