#include "workers/SessionRegistry.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/AbstractEventLoop.h"
#include "workers/AbstractWorker.h"
#include "workers/UnknownSessionId.h"

// Both are constant-initialised, so they exist before any static constructor
// runs and outlive every worker.
std::mutex g_sessionMutex;
std::vector<AbstractWorker*> g_sessions;

namespace {

bool isUsed(uint32_t id)
{
    return std::any_of(g_sessions.begin(), g_sessions.end(),
                       [id](const AbstractWorker* worker) { return worker->sessionId() == id; });
}

} // namespace

// A session id is all a later connection needs to take a worker over, so it
// comes from the kernel's unpredictable source, not from a seeded generator.
uint32_t randomSessionId()
{
    uint32_t id = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&id);
    size_t filled = 0;
    while (filled < sizeof id) {
        const ssize_t n = getrandom(bytes + filled, sizeof id - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<size_t>(n);
    }
    return id;
}

void registerSession(AbstractWorker* worker, std::unique_ptr<SessionAllowance> allowance)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    if (g_sessions.size() >= maxSessions)
        throw std::runtime_error("Too many sessions");
    uint32_t id;
    do
        id = randomSessionId();
    while (id == 0 || isUsed(id));
    g_sessions.push_back(worker);
    worker->m_sessionId = id;
    worker->m_sessionAllowance = std::move(allowance);
}

void unregisterSession(AbstractWorker* worker)
{
    // Dropped once the mutex is released: the allowance's owner takes locks
    // of its own.
    std::unique_ptr<SessionAllowance> allowance;
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    const auto listed = std::find(g_sessions.begin(), g_sessions.end(), worker);
    if (listed == g_sessions.end())
        return;
    worker->m_sessionId = 0;
    allowance = std::move(worker->m_sessionAllowance);
    g_sessions.erase(listed);
}

AbstractWorker* openSession(uint32_t id, AbstractClient* client)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    const auto listed = std::find_if(g_sessions.begin(), g_sessions.end(),
                                     [id](const AbstractWorker* worker) { return worker->sessionId() == id; });
    if (listed == g_sessions.end())
        throw UnknownSessionId();
    // Under the mutex, so that a worker that is being detached is either
    // still attached or completely detached.
    (*listed)->attachClient(client);
    return *listed;
}

void stopDetachedWorkers()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    for (AbstractWorker* worker : g_sessions) {
        if (worker->m_client == nullptr && worker->m_ownLoop != nullptr)
            worker->m_ownLoop->stop();
    }
}
