/*
 * Holds peers to their caps and writes the log lines when one is reached. A connection, session,
 * attach or discovery query is put to a counter or rate limiter of its own; a grant comes back as
 * a slot, a token or true, and anything else goes through refuse before the method fails in its
 * own way. Receive bytes take another path, from a ReceiveAccount through reserveReceive to
 * ReceiveAccounts, which may end other connections to make room. The figures are fixed at
 * construction, so serverFigures has to fit them to the machine before that.
 */
#include "server/PeerLimits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/IPv4Address.h"
#include "platform/Log.h"
#include "server/ReceiveAccount.h"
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
    // Nothing reads it: the slot is kept for its lifetime alone, which ends with the allowance.
    AddressSlot m_slot;
};

RefusalLog::Clock::duration seconds(double value)
{
    // The cast is needed because fractional seconds do not convert implicitly to the clock's
    // integer ticks. 0.5 becomes half a second, not zero.
    return std::chrono::duration_cast<RefusalLog::Clock::duration>(std::chrono::duration<double>(value));
}

uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a figure it cannot tell, hence the tests; 0 then means that the memory
    // is unknown. Both factors are widened first, so the product is formed in 64 bits: 2097152
    // pages of 4096 bytes make 8 GiB.
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

size_t configuredListeners(const ZOLMAConfig& configuration)
{
    const auto lock = configuration.sharedLock();
    // With no interface configured, one listener is still reckoned with.
    return std::max<size_t>(1, configuration.data().interfaces.size());
}

} // namespace

// Each kind of refusal has a log of its own, so a flood of one kind cannot use up the first lines
// of another.
PeerLimits::PeerLimits(const LimitFigures& figures)
    : m_figures(figures)
    , m_connections(figures.connectionsPerPeer, figures.connections)
    , m_connectionRefusals(seconds(figures.refusalLogInterval))
    , m_sessions(figures.sessionsPerPeer, figures.sessions)
    , m_sessionRefusals(seconds(figures.refusalLogInterval))
    , m_failedAttaches(figures.failedAttachesPerPeer, figures.failedAttaches, figures.failedAttachReserve)
    , m_attachRefusals(seconds(figures.refusalLogInterval))
    , m_discoveryAnswers(figures.discoveryAnswersPerPeer, figures.discoveryAnswers)
    , m_discoveryRefusals(seconds(figures.refusalLogInterval))
    , m_resets(seconds(figures.refusalLogInterval))
    , m_receive(figures.receivePerPeer, figures.receive)
{
}

LimitFigures PeerLimits::serverFigures(const ZOLMAConfig& configuration)
{
    LimitFigures figures;
    // An unknown size leaves the budget as it stands; 8 GiB holds it to at most 2 GiB.
    if (const uint64_t memory = physicalMemory(); memory != 0)
        figures.receive = std::min(figures.receive, memory / 4);
    // After the memory step, so a test figure may exceed that quarter; before the descriptor step,
    // which reckons with the sessions as they stand here.
    if (const char* text = std::getenv(LimitFigures::testVariable))
        figures.apply(text);
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
        const uint32_t room = LimitFigures::connectionsForDescriptors(descriptors.rlim_cur, figures.sessions,
                                                                      configuredListeners(configuration));
        // The figure is only ever lowered: room for 400 turns 1000 connections into 400, room for
        // 2000 leaves them at 1000.
        if (room < figures.connections) {
            logPrintf(LogLevelWarning, "The descriptor limit of %llu leaves room for %u connections",
                      static_cast<unsigned long long>(descriptors.rlim_cur), room);
            figures.connections = room;
        }
    }
    return figures;
}

std::optional<AddressSlot> PeerLimits::admitConnection(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_connections.admit(address);
    if (decision == CapDecision::Granted)
        return AddressSlot(m_connections, address);
    refuse(m_connectionRefusals, address, decision, now, {"connections"}, m_connections.perPeer(),
           m_connections.total());
    return std::nullopt;
}

std::unique_ptr<SessionAllowance> PeerLimits::admitSession(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_sessions.admit(address);
    if (decision == CapDecision::Granted)
        return std::make_unique<PeerSessionAllowance>(AddressSlot(m_sessions, address));
    // Logged first, since the throw leaves the method.
    refuse(m_sessionRefusals, address, decision, now, {"sessions"}, m_sessions.perPeer(), m_sessions.total());
    throw std::runtime_error("Too many sessions");
}

AttachToken PeerLimits::takeAttachToken(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_failedAttaches.take(address, now);
    if (decision == CapDecision::Granted)
        return AttachToken(m_failedAttaches, address);
    refuse(m_attachRefusals, address, decision, now, {"failed attaches", " a second"}, m_failedAttaches.perPeer(),
           m_failedAttaches.total());
    throw std::runtime_error("Too many failed attaches");
}

bool PeerLimits::answerDiscovery(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_discoveryAnswers.take(address, now);
    if (decision == CapDecision::Granted)
        return true;
    refuse(m_discoveryRefusals, address, decision, now, {"discovery queries", " a second", "unanswered"},
           m_discoveryAnswers.perPeer(), m_discoveryAnswers.total());
    return false;
}

void PeerLimits::connectionReset(Clock::time_point now)
{
    // Address 0 and cause 0 put all resets into one entry, so the count is the only part of a line
    // worth printing.
    for (const RefusalLog::Line& line : m_resets.refused(0, 0, now))
        logPrintf(LogLevelWarning, "Connections reset by their peer before they were accepted: %llu",
                  static_cast<unsigned long long>(line.refusals));
}

bool PeerLimits::reserveReceive(ReceiveAccount& account, uint64_t bytes)
{
    const ReceiveAccounts::Outcome outcome = m_receive.reserve(account, bytes);
    // Logged once reserve has let go of its lock, so that writing holds up no other reservation. A
    // refusal can have a list too: accounts ended in vain, then the reserving one last.
    for (const ReceiveAccounts::Ended& ended : outcome.ended) {
        const bool peer = ended.budget == ReceiveAccounts::Budget::Peer;
        logPrintf(LogLevelWarning,
                  "Client #%u (%s) ended: the largest incomplete message, %llu bytes, of the %llu bytes allowed %s",
                  ended.clientNumber, ipv4AddressToString(ended.peerAddress).c_str(),
                  static_cast<unsigned long long>(ended.bytes),
                  static_cast<unsigned long long>(peer ? m_receive.perPeer() : m_receive.total()),
                  peer ? "per address" : "in all");
    }
    return outcome.granted;
}

void PeerLimits::releaseReceive(ReceiveAccount& account, uint64_t bytes)
{
    m_receive.release(account, bytes);
}

void PeerLimits::refuse(RefusalLog& refusals, uint32_t address, CapDecision cap, Clock::time_point now,
                        const RefusalText& text, double perPeer, double total)
{
    // The lines due need not concern this address, since the log also tells what other addresses
    // left untold. Address and cause are therefore read from the line, while the caps may come
    // from the arguments because each log serves one kind.
    for (const RefusalLog::Line& line : refusals.refused(address, RefusalLog::Cause(cap), now)) {
        const std::string from = line.otherAddresses ? "other addresses" : ipv4AddressToString(line.address);
        // Picks the cap that the line's last refusal met. A cap of 5 for each address with the
        // unit " a second" prints as "(5 a second per address)".
        const bool peer = CapDecision(line.cause) == CapDecision::PeerCapReached;
        logPrintf(LogLevelWarning, "Too many %s from %s (%g%s %s): %llu %s", text.what, from.c_str(),
                  peer ? perPeer : total, text.unit, peer ? "per address" : "in all",
                  static_cast<unsigned long long>(line.refusals), text.outcome);
    }
}
