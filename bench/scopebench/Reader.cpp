/*
 * Holds the unread bytes between begin_ and end_ and calls recv only when that range is empty.
 * next() waits for the start of a message, then take() collects header and payload across as many
 * refills as they need.
 */
#include "bench/scopebench/Reader.h"

#include "bench/harness/Failure.h"
#include "bench/scopebench/ScopeRequests.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace bench {

std::optional<Received> Reader::next(Clock::time_point deadline)
{
    // With bytes left in the buffer the deadline is not looked at, even if it has passed.
    if (begin_ == end_ && !fill(deadline))
        return std::nullopt;
    // A message begun gets a fresh time limit: leaving it halfway would put the next read in the
    // middle of it.
    const auto rest = Clock::now() + kDeadline;
    uint8_t header[16];
    if (!take(header, sizeof header, rest))
        fail("a message was cut off");
    Received message;
    std::memcpy(&message.command, header, 4);
    message.flags = header[4];
    std::memcpy(&message.status, header + 6, 2);
    std::memcpy(&message.id, header + 8, 4);
    std::memcpy(&message.payloadSize, header + 12, 4);
    // A payload of 1000 bytes leaves 64 in the head and 936 to drop.
    message.head.resize(std::min<size_t>(message.payloadSize, 64));
    if (!take(message.head.data(), message.head.size(), rest) ||
        !take(nullptr, message.payloadSize - message.head.size(), rest))
        fail("a message was cut off");
    return message;
}

Received Reader::nextBefore(Clock::time_point deadline)
{
    std::optional<Received> message = next(deadline);
    if (!message)
        fail("no message from the server in time");
    return *message;
}

bool Reader::take(uint8_t* target, size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (begin_ == end_ && !fill(deadline))
            return false;
        const size_t n = std::min(size, end_ - begin_);
        if (target != nullptr) {
            std::memcpy(target, buffer_.data() + begin_, n);
            target += n;
        }
        begin_ += n;
        size -= n;
    }
    return true;
}

bool Reader::fill(Clock::time_point deadline)
{
    // Whole milliseconds only: with less than 1 ms left this counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd_, POLLIN, 0};
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
        return false;
    const ssize_t count = recv(fd_, buffer_.data(), buffer_.size(), 0);
    // A closed connection throws, whereas a timeout returns false.
    if (count <= 0)
        fail("the connection closed");
    begin_ = 0;
    end_ = static_cast<size_t>(count);
    return true;
}

} // namespace bench
