/*
 * Records what a worker does to its client so that a test can compare it later. The worker may
 * call in from a loop's thread while the test reads from its own, so the recorded lists and the
 * disconnect count are guarded by one mutex, and the waits sleep on a condition that send and
 * disconnect signal. The settings a test changes are atomics outside that mutex.
 */
#include "tests/workers/FakeClient.h"

#include "tests/workers/TestDeadline.h"

#include <stdexcept>

namespace {

class CountedAllowance : public SessionAllowance {
public:
    explicit CountedAllowance(std::shared_ptr<std::atomic<int>> count)
        : m_count(std::move(count))
    {
        // Counted from construction to destruction, so the number held drops only when the owner
        // lets the allowance go.
        ++*m_count;
    }
    ~CountedAllowance() override { --*m_count; }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

} // namespace

FakeClient::FakeClient(uint32_t number)
    : m_number(number),
      m_loop(std::make_unique<EventLoopPosix>())
{
}

FakeClient::~FakeClient()
{
    // Members are destroyed in reverse order, which would take the mutex and the lists away before
    // the loop. Stopping it first keeps a late callback from using them.
    m_loop->stop();
}

void FakeClient::send(std::unique_ptr<Message> message, uint32_t channel)
{
    SentMessage sent{channel,
                     message->command(),
                     message->kind(),
                     message->id(),
                     message->status(),
                     std::vector<uint8_t>(message->payload(), message->payload() + message->payloadSize())};
    std::lock_guard lock(m_mutex);
    m_sent.push_back(std::move(sent));
    m_changed.notify_all();
}

std::unique_ptr<Message> FakeClient::reserveMessage(MessageKind kind, uint32_t id, uint32_t command,
                                                    uint32_t payloadSize, bool zeroed)
{
    // A payload of exactly the room still fits; null tells the worker that there is no space.
    if (payloadSize > m_room)
        return nullptr;
    if (zeroed)
        return std::make_unique<Message>(kind, id, command, 0, payloadSize, nullptr);
    return std::unique_ptr<Message>(Message::createUnfilled(kind, id, command, payloadSize));
}

void FakeClient::clearQueue(uint32_t channel)
{
    std::lock_guard lock(m_mutex);
    m_cleared.push_back(channel);
}

uint64_t FakeClient::queueSize(uint32_t) const
{
    return m_queueSize;
}

std::unique_ptr<SessionAllowance> FakeClient::admitSession()
{
    if (m_sessionsRefused)
        throw std::runtime_error("Too many sessions");
    return std::make_unique<CountedAllowance>(m_allowances);
}

void FakeClient::disconnect()
{
    std::lock_guard lock(m_mutex);
    ++m_disconnects;
    m_changed.notify_all();
}

std::vector<SentMessage> FakeClient::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::vector<uint32_t> FakeClient::clearedQueues() const
{
    std::lock_guard lock(m_mutex);
    return m_cleared;
}

int FakeClient::disconnects() const
{
    std::lock_guard lock(m_mutex);
    return m_disconnects;
}

bool FakeClient::waitForSent(size_t count) const
{
    std::unique_lock lock(m_mutex);
    // The count is tested before the first sleep, so messages sent before the call are not missed.
    return m_changed.wait_for(lock, testDeadline, [&] { return m_sent.size() >= count; });
}

bool FakeClient::waitForDisconnects(int count) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, testDeadline, [&] { return m_disconnects >= count; });
}
