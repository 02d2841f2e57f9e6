#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>

class AbstractWorker;
class Message;
class ZOLMAClient;
class ZOLMAConfig;

// The connection-level commands of one client: the no-operation, the
// identification and protocol version, the reserved commands, and the
// opening, attaching and closing of the client's one worker, to which every
// other request goes while it is there. It runs on the client's loop thread,
// the only one that changes the client's worker; every exception becomes an
// error response to a request.
class ClientDispatcher {
public:
    static constexpr int32_t commandNop = 0x000;

    explicit ClientDispatcher(ZOLMAClient& client);

    // Set by the server right after the client is made, before it starts.
    void setConfiguration(const ZOLMAConfig* configuration) { m_config = configuration; }
    void setDataRateLimit(double limit) { m_dataRateLimit = limit; }

    // Serves one received message and sends its response on the client's
    // response channel.
    void handleMessage(const Message& message);

private:
    using MessagePtr = std::unique_ptr<Message>;

    MessagePtr dispatch(const Message& message);
    MessagePtr dispatchWithoutWorker(const Message& message);
    MessagePtr openDeviceList(const Message& message);
    MessagePtr openInstrument(const Message& message);
    MessagePtr serverInformation(const Message& message);
    MessagePtr attachSession(const Message& message);
    AbstractWorker* openLimitedSession(uint32_t id);

    ZOLMAClient& m_client;
    const ZOLMAConfig* m_config = nullptr;
    double m_dataRateLimit = DBL_MAX;
};
