#pragma once

#include "bench/soak/AttackConnection.h"
#include "bench/soak/AttackTally.h"
#include "bench/soak/LoopThread.h"
#include "bench/soak/SoakOptions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace soak {

// An attacker of one source address that keeps messages incomplete: on each
// of its connections a header announcing a large payload, part of that
// payload at a bounded pace, then silence or a trickle of a byte every few
// seconds that never completes it, or, when the plan reconnects, a new
// connection at once for a new message. A connection the server ends is
// counted and opened again a moment later. How long the server kept a message that
// had stopped growing is the tally's IncompleteSeconds.
class PartialSender {
public:
    struct Plan {
        int connections = 0;
        uint32_t smallest = 0; // announced payload sizes, drawn between these
        uint32_t largest = 0;
        double bytesPerSecond = 0; // the pace of all its connections together
        bool alwaysTrickles = false; // else every other message falls silent
        bool reconnects = false; // its part sent, a message is given up for a new connection
        AttackTally::Count ended = AttackTally::MessagesEnded; // what a message ended by the server counts as
    };

    PartialSender(const SoakOptions& options, uint32_t source, uint16_t port, const Plan& plan, unsigned seed,
                  AttackTally& tally);

    // Ends its messages and sends no more; the thread ends by itself.
    void stop() { thread_.askToStop(); }

private:
    struct Message {
        std::optional<AttackConnection> connection;
        systest::Bytes header;
        uint64_t total = 0; // header and announced payload
        uint64_t part = 0;  // what is sent before the silence or the trickle
        uint64_t sent = 0;
        bool trickles = false;
        std::chrono::steady_clock::time_point stalled{};  // when its part was all sent
        std::chrono::steady_clock::time_point next{};     // the next trickled byte, or the next connect
    };

    void run(LoopThread& loop);
    void start(Message& message, std::chrono::steady_clock::time_point now);
    // One step of one message; false when the server has ended its connection.
    bool advance(Message& message, uint64_t quota, std::chrono::steady_clock::time_point now);
    // Up to `count` more bytes of the message, as many as the socket takes;
    // false when the server has ended the connection.
    bool sendMore(Message& message, uint64_t count);

    const SoakOptions& options_;
    const uint32_t source_;
    const uint16_t port_;
    const Plan plan_;
    AttackTally& tally_;
    std::mt19937 random_;
    LoopThread thread_;
};

} // namespace soak
