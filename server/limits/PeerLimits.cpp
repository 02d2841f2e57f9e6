/*
 * Applies the server's caps to peers. An address goes through admit or take on a counter or rate
 * limiter; a grant returns a slot, allowance, token or true, and a refusal goes to the matching
 * RefusalKind, which decides whether a line is written now. Memory takes another path: grant asks
 * the accounts, logs the connections they ended and may wait for room. tellDue has to be called
 * regularly, or the counts a burst left behind stay untold until a later refusal.
 */
#include "server/limits/PeerLimits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/IPv4Address.h"
#include "platform/Log.h"
#include "server/limits/ConnectionAccount.h"
#include "server/limits/TaskLimit.h"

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

// The cast truncates to whole clock ticks: with nanosecond ticks, 0.25 becomes 250000000.
RefusalLog::Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<RefusalLog::Clock::duration>(std::chrono::duration<double>(value));
}

// sysconf gives -1 for a figure it cannot tell; the result is then 0, and serverFigures leaves the
// memory figure alone. The factors are widened before the product: 4194304 pages of 4096 bytes
// give 17179869184.
uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

} // namespace

// Each kind of refusal has a log of its own, so a flood of one kind uses up none of another's
// lines. capCount and plainCount are static, so calling them during initialisation touches no
// member.
PeerLimits::PeerLimits(const LimitFigures& figures)
    : m_figures(figures)
    , m_connections(figures.connectionsPerPeer, figures.connections)
    , m_connectionRefusals(seconds(figures.refusalLogInterval),
                           capCount({"connections", double(figures.connectionsPerPeer), double(figures.connections),
                                     "", "refused"}))
    , m_sessions(figures.sessionsPerPeer, figures.sessions)
    , m_sessionRefusals(seconds(figures.refusalLogInterval),
                        capCount({"sessions", double(figures.sessionsPerPeer), double(figures.sessions), "",
                                  "refused"}))
    , m_failedAttaches(figures.failedAttachesPerPeer, figures.failedAttaches, figures.failedAttachReserve)
    , m_attachRefusals(seconds(figures.refusalLogInterval),
                       capCount({"failed attaches", figures.failedAttachesPerPeer, figures.failedAttaches,
                                 " a second", "refused"}))
    , m_accounts(figures.memoryPerPeer, figures.memory)
    , m_endRefusals(seconds(figures.refusalLogInterval),
                    capCount({"bytes held", double(figures.memoryPerPeer), double(figures.memory), " bytes",
                              "ended"}))
    , m_backlogRefusals(seconds(figures.refusalLogInterval),
                        plainCount("Device-list clients from ", " ended for events not read: ", ""))
    , m_unservedRefusals(seconds(figures.refusalLogInterval),
                         plainCount("Connections from ", " closed for want of a thread or descriptor: ", " refused"))
    , m_discoveryAnswers(figures.discoveryAnswersPerPeer, figures.discoveryAnswers)
    , m_discoveryRefusals(seconds(figures.refusalLogInterval),
                          capCount({"discovery queries", figures.discoveryAnswersPerPeer, figures.discoveryAnswers,
                                    " a second", "unanswered"}))
    , m_resets(seconds(figures.refusalLogInterval), [](const RefusalLog::Line& line) {
        logPrintf(LogLevelWarning, "Connections reset by their peer before they were accepted: %llu",
                  static_cast<unsigned long long>(line.refusals));
    })
{
}

// The order matters. The test variable is applied after the memory is lowered, so its figures win,
// and before the limits are read, so they work from its sessions and connections. The task room is
// compared with what the descriptors left: 1000 connections with room for 400, then for 600, end
// at 400 with one line.
LimitFigures PeerLimits::serverFigures(size_t listeners)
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
                                                                 std::max<size_t>(1, listeners)));
    // UINT64_MAX stands for no limit, so the lower of the two figures counts and nothing is
    // lowered when neither is set.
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

// The decision doubles as the cause of the refusal, from which capCount later tells which of the
// two caps was reached.
std::optional<AddressSlot> PeerLimits::admitConnection(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_connections.admit(address);
    if (decision == CapDecision::Granted)
        return AddressSlot(m_connections, address);
    m_connectionRefusals.refused(address, RefusalLog::Cause(decision), now);
    return std::nullopt;
}

// The refusal is counted before the throw, so it is told whatever the caller does with the
// exception.
std::unique_ptr<SessionAllowance> PeerLimits::admitSession(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_sessions.admit(address);
    if (decision == CapDecision::Granted)
        return std::make_unique<PeerSessionAllowance>(AddressSlot(m_sessions, address));
    m_sessionRefusals.refused(address, RefusalLog::Cause(decision), now);
    throw std::runtime_error("Too many sessions");
}

AttachToken PeerLimits::takeAttachToken(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_failedAttaches.take(address, now);
    if (decision == CapDecision::Granted)
        return AttachToken(m_failedAttaches, address);
    m_attachRefusals.refused(address, RefusalLog::Cause(decision), now);
    throw std::runtime_error("Too many failed attaches");
}

bool PeerLimits::answerDiscovery(uint32_t address, Clock::time_point now)
{
    const CapDecision decision = m_discoveryAnswers.take(address, now);
    if (decision == CapDecision::Granted)
        return true;
    m_discoveryRefusals.refused(address, RefusalLog::Cause(decision), now);
    return false;
}

// Counting every reset under one address gives them a single throttle; the line tells neither
// address nor cause.
void PeerLimits::connectionReset(Clock::time_point now)
{
    m_resets.refused(0, 0, now);
}

void PeerLimits::refuseUnserved(uint32_t address, Clock::time_point now)
{
    m_unservedRefusals.refused(address, 0, now);
}

// Asks the accounts again after each wait until the outcome is no longer Wait. The deadline is set
// once for all rounds, so repeated waits cannot add up past roomWait; a wait that fails leads to
// another round with mayWait false.
bool PeerLimits::grant(ConnectionAccount& account, bool ownThread)
{
    const Clock::time_point deadline = Clock::now() + seconds(m_figures.roomWait);
    bool mayWait = ownThread;
    for (;;) {
        const ConnectionAccounts::Outcome outcome = m_accounts.grant(account, mayWait);
        // Told before any wait, so the log does not lag behind the ends.
        for (const ConnectionAccounts::Ended& ended : outcome.ended)
            tellEnd(ended, Clock::now());
        if (outcome.decision != ConnectionAccounts::Decision::Wait)
            return outcome.decision == ConnectionAccounts::Decision::Granted;
        // Past the deadline what is on its way back is not waited for: the
        // growing connection ends unless there is room by then.
        if (!m_accounts.waitForRoom(account, outcome.returnCount, deadline))
            mayWait = false;
    }
}

// Only the caller whose end() succeeds goes on to the log, so an account that was no longer open
// is not counted again.
bool PeerLimits::endForBacklog(ConnectionAccount& account, uint64_t queued, Clock::time_point now)
{
    if (!account.end())
        return false;
    // Called within refused, if at all, so it may capture locals by reference. When the throttle
    // holds the line back, the end is told later as a count, without client number or bytes.
    const auto named = [&](const RefusalLog::Line& line) {
        logPrintf(LogLevelWarning, "Client #%u (%s) ended: %llu bytes of device-list events not read%s",
                  account.clientNumber(), ipv4AddressToString(line.address).c_str(),
                  static_cast<unsigned long long>(queued), sinceLastLine(line.refusals).c_str());
    };
    m_backlogRefusals.refused(account.peerAddress(), 0, now, named);
    return true;
}

void PeerLimits::writeReport()
{
    const char* path = std::getenv(LimitFigures::reportVariable);
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "accountsPeak=%llu budget=%llu\n", static_cast<unsigned long long>(m_accounts.peakGranted()),
                     static_cast<unsigned long long>(m_accounts.total()));
        std::fclose(file);
    }
}

// The count includes the end that the line is about, so 1 adds nothing and 3 gives " (3 ended
// since the last line)".
std::string PeerLimits::sinceLastLine(uint64_t ends)
{
    return ends > 1 ? " (" + std::to_string(ends) + " ended since the last line)" : "";
}

// The ended connection need not be the one that asked for memory, so the throttle goes by the
// ended one's address. The budget reached picks both the figure in the line and the cause, so a
// count told later by capCount names the same cap.
void PeerLimits::tellEnd(const ConnectionAccounts::Ended& ended, Clock::time_point now)
{
    const bool peer = ended.budget == ConnectionAccounts::Budget::Peer;
    const auto named = [&](const RefusalLog::Line& line) {
        logPrintf(LogLevelWarning, "Client #%u (%s) ended: it held %llu bytes, of the %llu bytes allowed %s%s",
                  ended.clientNumber, ipv4AddressToString(ended.peerAddress).c_str(),
                  static_cast<unsigned long long>(ended.bytes),
                  static_cast<unsigned long long>(peer ? m_accounts.perPeer() : m_accounts.total()),
                  peer ? "per address" : "in all", sinceLastLine(line.refusals).c_str());
    };
    const CapDecision cap = peer ? CapDecision::PeerCapReached : CapDecision::AllCapReached;
    m_endRefusals.refused(ended.peerAddress, RefusalLog::Cause(cap), now, named);
}

// Each log knows only its own counts, so a new kind has to join this list, or what a burst left
// untold waits for its next refusal.
void PeerLimits::tellDue(Clock::time_point now)
{
    for (RefusalKind* kind : {&m_connectionRefusals, &m_sessionRefusals, &m_attachRefusals, &m_endRefusals,
                              &m_backlogRefusals, &m_unservedRefusals, &m_discoveryRefusals, &m_resets})
        kind->tellDue(now);
}

// An interval of 5 seconds gives 500 milliseconds, 60 seconds give 1 second and 0.05 seconds give
// 10 milliseconds.
PeerLimits::Clock::duration PeerLimits::tellInterval() const
{
    // A tenth of the interval keeps a line's lateness small; the bounds keep
    // a short interval from busying the loop and a long one from holding
    // counts for long.
    return std::clamp(seconds(m_figures.refusalLogInterval / 10), Clock::duration(std::chrono::milliseconds(10)),
                      Clock::duration(std::chrono::seconds(1)));
}

RefusalKind::TellCount PeerLimits::capCount(Cap figure)
{
    return [figure](const RefusalLog::Line& line) {
        // The log keeps just the last cause, so a count that mixes both caps names the one reached
        // last.
        const bool peer = CapDecision(line.cause) == CapDecision::PeerCapReached;
        logPrintf(LogLevelWarning, "Too many %s from %s (%.15g%s %s): %llu %s", figure.what, addressOf(line).c_str(),
                  peer ? figure.perPeer : figure.total, figure.unit, peer ? "per address" : "in all",
                  static_cast<unsigned long long>(line.refusals), figure.outcome);
    };
}

RefusalKind::TellCount PeerLimits::plainCount(const char* before, const char* middle, const char* after)
{
    return [before, middle, after](const RefusalLog::Line& line) {
        logPrintf(LogLevelWarning, "%s%s%s%llu%s", before, addressOf(line).c_str(), middle,
                  static_cast<unsigned long long>(line.refusals), after);
    };
}

// The line of the other addresses carries address 0, which would otherwise be printed as a peer's.
std::string PeerLimits::addressOf(const RefusalLog::Line& line)
{
    return line.otherAddresses ? "other addresses" : ipv4AddressToString(line.address);
}
