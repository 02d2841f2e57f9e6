#include "server/PeerLimits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/IPv4Address.h"
#include "platform/Log.h"
#include "server/ConnectionAccount.h"
#include "server/TaskLimit.h"
#include "server/ZOLMAConfig.h"

namespace {

// A session's place among its maker's.
class PeerSessionAllowance : public SessionAllowance {
public:
    explicit PeerSessionAllowance(AddressSlot slot)
        : m_slot(std::move(slot))
    {
    }

private:
    AddressSlot m_slot;
};

RefusalLog::Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<RefusalLog::Clock::duration>(std::chrono::duration<double>(value));
}

uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

size_t configuredListeners(const ZOLMAConfig& configuration)
{
    const auto lock = configuration.sharedLock();
    return std::max<size_t>(1, configuration.data().interfaces.size());
}

} // namespace

PeerLimits::PeerLimits(const LimitFigures& figures)
    : m_figures(figures)
    , m_connections(figures.connectionsPerPeer, figures.connections)
    , m_connectionRefusals(seconds(figures.refusalLogInterval))
    , m_sessions(figures.sessionsPerPeer, figures.sessions)
    , m_sessionRefusals(seconds(figures.refusalLogInterval))
    , m_failedAttaches(figures.failedAttachesPerPeer, figures.failedAttaches, figures.failedAttachReserve)
    , m_attachRefusals(seconds(figures.refusalLogInterval))
    , m_accounts(figures.memoryPerPeer, figures.memory)
    , m_endRefusals(seconds(figures.refusalLogInterval))
    , m_unservedRefusals(seconds(figures.refusalLogInterval))
    , m_discoveryAnswers(figures.discoveryAnswersPerPeer, figures.discoveryAnswers)
    , m_discoveryRefusals(seconds(figures.refusalLogInterval))
    , m_resets(seconds(figures.refusalLogInterval))
{
}

LimitFigures PeerLimits::serverFigures(const ZOLMAConfig& configuration)
{
    LimitFigures figures;
    if (const uint64_t memory = physicalMemory(); memory != 0)
        figures.memory = std::min(figures.memory, memory / 4);
    if (const char* text = std::getenv(LimitFigures::testVariable))
        figures.apply(text);
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        lowerConnections(figures, "descriptor", descriptors.rlim_cur,
                         LimitFigures::connectionsForDescriptors(descriptors.rlim_cur, figures.sessions,
                                                                 configuredListeners(configuration)));
    const uint64_t tasks = std::min(figures.taskLimit, TaskLimit::current().value_or(UINT64_MAX));
    if (tasks != UINT64_MAX)
        lowerConnections(figures, "task", tasks, LimitFigures::connectionsForTasks(tasks, figures.sessions));
    return figures;
}

void PeerLimits::lowerConnections(LimitFigures& figures, const char* limit, uint64_t value, uint32_t room)
{
    if (room >= figures.connections)
        return;
    logPrintf(LogLevelWarning, "The %s limit of %llu leaves room for %u connections", limit,
              static_cast<unsigned long long>(value), room);
    figures.connections = room;
}

std::optional<AddressSlot> PeerLimits::admitConnection(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_connections.admit(address);
    if (decision == CapDecision::Granted)
        return AddressSlot(m_connections, address);
    refuse(m_connectionRefusals, address, decision, now,
           {"connections", double(m_connections.perPeer()), double(m_connections.total()), "", "refused"});
    return std::nullopt;
}

std::unique_ptr<SessionAllowance> PeerLimits::admitSession(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_sessions.admit(address);
    if (decision == CapDecision::Granted)
        return std::make_unique<PeerSessionAllowance>(AddressSlot(m_sessions, address));
    refuse(m_sessionRefusals, address, decision, now,
           {"sessions", double(m_sessions.perPeer()), double(m_sessions.total()), "", "refused"});
    throw std::runtime_error("Too many sessions");
}

AttachToken PeerLimits::takeAttachToken(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_failedAttaches.take(address, now);
    if (decision == CapDecision::Granted)
        return AttachToken(m_failedAttaches, address);
    refuse(m_attachRefusals, address, decision, now,
           {"failed attaches", m_failedAttaches.perPeer(), m_failedAttaches.total(), " a second", "refused"});
    throw std::runtime_error("Too many failed attaches");
}

bool PeerLimits::answerDiscovery(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_discoveryAnswers.take(address, now);
    if (decision == CapDecision::Granted)
        return true;
    refuse(m_discoveryRefusals, address, decision, now,
           {"discovery queries", m_discoveryAnswers.perPeer(), m_discoveryAnswers.total(), " a second", "unanswered"});
    return false;
}

void PeerLimits::connectionReset(Clock::time_point now)
{
    for (const RefusalLog::Line& line : m_resets.refused(0, 0, now))
        logPrintf(LogLevelWarning, "Connections reset by their peer before they were accepted: %llu",
                  static_cast<unsigned long long>(line.refusals));
}

void PeerLimits::refuseUnserved(uint32_t address, Clock::time_point now)
{
    for (const RefusalLog::Line& line : m_unservedRefusals.refused(address, 0, now)) {
        const std::string from = line.otherAddresses ? "other addresses" : ipv4AddressToString(line.address);
        logPrintf(LogLevelWarning, "Connections from %s closed for want of a thread or descriptor: %llu refused",
                  from.c_str(), static_cast<unsigned long long>(line.refusals));
    }
}

bool PeerLimits::grant(ConnectionAccount& account, Clock::time_point now)
{
    const ConnectionAccounts::Outcome outcome = m_accounts.grant(account);
    for (const ConnectionAccounts::Ended& ended : outcome.ended)
        tellEnd(ended, now);
    return outcome.granted;
}

void PeerLimits::tellEnd(const ConnectionAccounts::Ended& ended, Clock::time_point now)
{
    const bool peer = ended.budget == ConnectionAccounts::Budget::Peer;
    const Cap figure{"bytes held", double(m_accounts.perPeer()), double(m_accounts.total()), " bytes", "ended"};
    const auto named = [&](const RefusalLog::Line& line) {
        if (line.otherAddresses || line.address != ended.peerAddress)
            return false;
        const std::string since =
            line.refusals > 1 ? " (" + std::to_string(line.refusals) + " ended since the last line)" : "";
        logPrintf(LogLevelWarning, "Client #%u (%s) ended: it held %llu bytes, of the %llu bytes allowed %s%s",
                  ended.clientNumber, ipv4AddressToString(ended.peerAddress).c_str(),
                  static_cast<unsigned long long>(ended.bytes),
                  static_cast<unsigned long long>(peer ? m_accounts.perPeer() : m_accounts.total()),
                  peer ? "per address" : "in all", since.c_str());
        return true;
    };
    refuse(m_endRefusals, ended.peerAddress, peer ? CapDecision::PeerCapReached : CapDecision::AllCapReached, now,
           figure, named);
}

template <typename Named>
void PeerLimits::refuse(RefusalLog& refusals, uint32_t address, CapDecision cap, Clock::time_point now,
                        const Cap& figure, Named named)
{
    for (const RefusalLog::Line& line : refusals.refused(address, RefusalLog::Cause(cap), now)) {
        if (named(line))
            continue;
        const std::string from = line.otherAddresses ? "other addresses" : ipv4AddressToString(line.address);
        const bool peer = CapDecision(line.cause) == CapDecision::PeerCapReached;
        logPrintf(LogLevelWarning, "Too many %s from %s (%.15g%s %s): %llu %s", figure.what, from.c_str(),
                  peer ? figure.perPeer : figure.total, figure.unit, peer ? "per address" : "in all",
                  static_cast<unsigned long long>(line.refusals), figure.outcome);
    }
}

void PeerLimits::refuse(RefusalLog& refusals, uint32_t address, CapDecision cap, Clock::time_point now,
                        const Cap& figure)
{
    refuse(refusals, address, cap, now, figure, [](const RefusalLog::Line&) { return false; });
}
