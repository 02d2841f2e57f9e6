#ifndef ZOLMA_TESTS_WORKERS_FAKECLIENT_H
#define ZOLMA_TESTS_WORKERS_FAKECLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/EventLoopPosix.h"
#include "platform/Message.h"
#include "workers/AbstractClient.h"

// A message as the fake client received it.
struct SentMessage {
    uint32_t channel;
    uint32_t command;
    MessageKind kind;
    uint32_t id;
    uint16_t status;
    std::vector<uint8_t> payload;
};

// A client that records what its worker sends, with a real event loop that
// the worker runs on once the test starts it.
class FakeClient : public AbstractClient {
public:
    explicit FakeClient(uint32_t number);
    ~FakeClient() override;

    uint32_t number() const override { return m_number; }
    void send(std::unique_ptr<Message> message, uint32_t channel) override;
    void clearQueue(uint32_t channel) override;
    uint64_t queueSize(uint32_t channel) const override;
    // A message unreserved, or null beyond the room.
    std::unique_ptr<Message> reserveMessage(MessageKind kind, uint32_t id, uint32_t command, uint32_t payloadSize,
                                            bool zeroed) override;
    void disconnect() override;
    AbstractEventLoop* eventLoop() const override { return m_loop.get(); }
    // An allowance that counts itself among this client's until it is
    // dropped (it may outlive the client); "Too many sessions" while refused.
    std::unique_ptr<SessionAllowance> admitSession() override;

    void startLoop() { m_loop->start(); }
    void stopLoop() { m_loop->stop(); }

    void setQueueSize(uint64_t size) { m_queueSize = size; }
    // The largest payload that reserveMessage makes; any by default.
    void setRoom(uint64_t bytes) { m_room = bytes; }
    void refuseSessions(bool refused) { m_sessionsRefused = refused; }
    int allowancesHeld() const { return *m_allowances; }
    std::vector<SentMessage> sent() const;
    std::vector<uint32_t> clearedQueues() const;
    int disconnects() const;
    // Wait, with a generous deadline, until that many messages were sent or
    // disconnects asked for; false when the deadline passed.
    bool waitForSent(size_t count) const;
    bool waitForDisconnects(int count) const;

private:
    const uint32_t m_number;
    std::unique_ptr<EventLoopPosix> m_loop;
    std::atomic<uint64_t> m_queueSize{0};
    std::atomic<uint64_t> m_room{UINT64_MAX};
    std::atomic<bool> m_sessionsRefused{false};
    std::shared_ptr<std::atomic<int>> m_allowances = std::make_shared<std::atomic<int>>(0);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SentMessage> m_sent;
    std::vector<uint32_t> m_cleared;
    int m_disconnects = 0;
};

#endif
