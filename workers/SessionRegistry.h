#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AbstractClient;
class AbstractWorker;
class SessionAllowance;

// The process-wide registry of the workers that hold a session, by which a
// later client takes a worker over. A worker is listed exactly when its
// session id is non-zero; listed ids are pairwise different. The registry
// does not own the workers.
//
// g_sessionMutex guards the list, every change of a session id, and the
// attaching and detaching of workers. While holding it, openSession and
// stopDetachedWorkers wait for a detached worker's loop thread to end, so no
// code that runs on a detached worker's own loop may take it.
extern std::mutex g_sessionMutex;
// The listed workers, in the order in which they received their session.
extern std::vector<AbstractWorker*> g_sessions;

// The most sessions at once. Sessions do not expire and each detached one
// keeps a thread and descriptors, so the number a peer may create is bounded.
constexpr size_t maxSessions = 1024;

// 32 bits from the kernel's random source; any value, 0 included.
uint32_t randomSessionId();
// Draws ids until one is non-zero and unused, stores it and the allowance as
// the worker's session and lists the worker. std::runtime_error "Too many
// sessions" when maxSessions are listed (the allowance is dropped).
void registerSession(AbstractWorker* worker, std::unique_ptr<SessionAllowance> allowance);
// Sets the worker's session id to 0, drops its allowance and takes it off the
// list; nothing when it is not listed.
void unregisterSession(AbstractWorker* worker);
// Attaches the worker of that session to the client and returns it.
// UnknownSessionId ("Unknown session id") when no listed worker has the id
// (0 included); "Client attached" when the worker serves another client.
AbstractWorker* openSession(uint32_t id, AbstractClient* client);
// Stops the own loops of the listed workers that have no client; they stay
// listed and alive. Called once at server stop, after the clients are gone
// and before the instrument library ends.
void stopDetachedWorkers();
