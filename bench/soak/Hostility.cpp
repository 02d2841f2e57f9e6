#include "bench/soak/Hostility.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// What a sound server keeps one address, or all peers, to.
constexpr int kConnectionsPerAddress = 256;
constexpr int kSessionsPerAddress = 64;
constexpr double kLookupsPerSecond = 100;
constexpr auto kReceiveTimeout = std::chrono::seconds(30);

// The address groups, 127.group.0.n.
enum Group {
    LargeGroup = 1,
    TrickleGroup = 2,
    IdleGroup = 3,
    SessionGroup = 4,
    GuessGroup = 5,
    PipelineGroup = 6,
    WatcherGroup = 7,
    OpenCloseGroup = 8,
    StreamGroup = 9,
    FetchGroup = 10,
    ReconnectGroup = 11,
    ObjectIOGroup = 12,
};

// 4 addresses of 4 messages of 128-256 MiB each, 40-90 % sent: about one
// address's 512 MiB each, and twice the server's 1 GiB in all.
constexpr int kLargeSources = 4;
constexpr PartialSender::Plan kLargePlan{4, 128 << 20, 0x10000000, 64 << 20, false, false, AttackTally::MessagesEnded};
constexpr int kTrickleSources = 2;
constexpr PartialSender::Plan kTricklePlan{8, 1 << 10, 1 << 20, 1 << 20, true, false, AttackTally::MessagesEnded};
// 12 addresses of 8 messages of 4-32 MiB, each given up for a new
// connection once its part is sent: buffers freed and made again all the
// time, about 600 MiB of them at once.
constexpr int kReconnectSources = 12;
constexpr PartialSender::Plan kReconnectPlan{8, 4 << 20, 32 << 20, 32 << 20, false, true, AttackTally::PartialsEnded};
// 4 addresses of 8 connections of request 0s never read.
constexpr int kPipelineSources = 4;
constexpr int kPipelinesPerSource = 8;
// 2 addresses of 250 silent device-list clients, just below the cap of an
// address, beside one connection that opens and closes 20001 in a loop.
constexpr int kWatcherSources = 2;
constexpr int kWatchersPerSource = 250;
constexpr uint32_t kOpenClosed = 20001;
// The other oscilloscopes, each held by an attacker half of the time: a
// stream never read from the one that only streams, and the largest 0x40D
// replies from the two with four channels, both from one address.
constexpr uint32_t kStreamed = 24584;
constexpr uint32_t kFetched[] = {30001, 20002};
// 12 addresses of 256 and 16 beyond: the cap of every address reached, all
// of them together well below the server's 4096.
constexpr int kIdleSources = 12;
constexpr int kIdleBeyondCap = 16;
// 15 addresses of 64: all but 64 of the server's 1024, the room of the
// well-behaved clients.
constexpr int kSessionSources = 15;
constexpr int kGuessSources = 64;
// Descriptors of the soak itself beside the idle connections: its clients,
// the other attackers and the silent device-list clients.
constexpr long kOwnDescriptors = 1024 + kWatcherSources * kWatchersPerSource;
// Slack over the exact caps, for a server's token buckets that start full.
constexpr double kLookupSlack = 1.2;

std::vector<uint32_t> addresses(int group, int count)
{
    std::vector<uint32_t> result;
    for (int i = 0; i < count; ++i)
        result.push_back(attackAddress(group, i));
    return result;
}

// A slower server gets fewer addresses (each still past its caps): under a
// sanitizer every connection and session costs a thread of a megabyte or so.
int slowed(int sources, const SoakOptions& options)
{
    return std::max(1, static_cast<int>(sources / options.slow));
}

// As many as the soak's own descriptor limit leaves room for.
int idlePerSource(int sources)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const long room = (static_cast<long>(limit.rlim_cur) - kOwnDescriptors) / sources;
    return static_cast<int>(std::clamp<long>(room, 0, kConnectionsPerAddress + kIdleBeyondCap));
}

const Instrument& scope(uint32_t serial)
{
    for (const Instrument& instrument : oscilloscopes()) {
        if (instrument.serial == serial)
            return instrument;
    }
    throw std::out_of_range("no oscilloscope " + std::to_string(serial));
}

} // namespace

Hostility::Hostility(const SoakOptions& options, uint16_t port)
    : options_(options), idleSources_(slowed(kIdleSources, options)), idlePerSource_(idlePerSource(idleSources_)),
      sessionSources_(slowed(kSessionSources, options)), start_(Clock::now())
{
    const unsigned seed = options.seed * 1000;
    guesser_ = std::make_unique<IdGuesser>(options, addresses(GuessGroup, kGuessSources), port, tally_);
    for (const uint32_t source : addresses(SessionGroup, sessionSources_))
        sessionMakers_.push_back(std::make_unique<SessionMaker>(options, source, port, tally_));
    for (const uint32_t source : addresses(LargeGroup, kLargeSources))
        largeSenders_.push_back(std::make_unique<PartialSender>(options, source, port, kLargePlan, seed + source, tally_));
    for (const uint32_t source : addresses(TrickleGroup, kTrickleSources))
        trickleSenders_.push_back(
            std::make_unique<PartialSender>(options, source, port, kTricklePlan, seed + source, tally_));
    idle_ = std::make_unique<IdleConnections>(options, addresses(IdleGroup, idleSources_), idlePerSource_, port, tally_);
    for (const uint32_t source : addresses(ReconnectGroup, slowed(kReconnectSources, options)))
        reconnectSenders_.push_back(
            std::make_unique<PartialSender>(options, source, port, kReconnectPlan, seed + source, tally_));
    pipelines_ = std::make_unique<PipelinedRequests>(options, addresses(PipelineGroup, slowed(kPipelineSources, options)),
                                                     kPipelinesPerSource, port, tally_);
    watchers_ = std::make_unique<SilentWatchers>(options, addresses(WatcherGroup, slowed(kWatcherSources, options)),
                                                 kWatchersPerSource, port, tally_);
    openClose_ = std::make_unique<OpenCloseLoop>(options, attackAddress(OpenCloseGroup, 0), port, scope(kOpenClosed),
                                                 tally_);
    unreadScopes_.push_back(std::make_unique<UnreadScope>(options, attackAddress(StreamGroup, 0), port,
                                                          UnreadScope::Kind::Stream,
                                                          std::vector<Instrument>{scope(kStreamed)}, tally_));
    for (const uint32_t serial : kFetched)
        unreadScopes_.push_back(std::make_unique<UnreadScope>(options, attackAddress(FetchGroup, 0), port,
                                                              UnreadScope::Kind::Fetch,
                                                              std::vector<Instrument>{scope(serial)}, tally_));
    objectIO_ = std::make_unique<LargestObjectIO>(options, attackAddress(ObjectIOGroup, 0), port, tally_);
}

std::string Hostility::describe() const
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "hostile: %d addresses with %d incomplete messages each of 128-256 MiB (%.0f MiB/s each), %d "
                  "with %d trickled messages each, %d with %d idle connections each, %d making sessions, %d "
                  "guessing session ids; judged on at most %d connections and %d sessions of one address, %.0f "
                  "guessed ids looked up a second, an incomplete message kept at most %ld s without more",
                  kLargeSources, kLargePlan.connections, kLargePlan.bytesPerSecond / options_.slow / (1 << 20),
                  kTrickleSources, kTricklePlan.connections, idleSources_, idlePerSource_, sessionSources_,
                  kGuessSources, kConnectionsPerAddress, kSessionsPerAddress, kLookupsPerSecond * kLookupSlack,
                  incompleteKeptSeconds());
    char sent[1024];
    std::snprintf(sent, sizeof sent,
                  "hostile, what the server sends: %d addresses with %d connections each of request 0s never read, "
                  "%d with %d silent device-list clients each beside %u opened and closed in a loop, a stream of "
                  "%u never read and 0x40D of the largest record of %u and %u never read (each held 30 s of every "
                  "minute), 0x301 with the largest capacity on every instrument it opens from one address (held 30 s "
                  "of every minute), %d addresses with %d messages each of 4-32 MiB given up for new connections",
                  slowed(kPipelineSources, options_), kPipelinesPerSource, slowed(kWatcherSources, options_),
                  kWatchersPerSource, kOpenClosed, kStreamed, kFetched[0], kFetched[1],
                  slowed(kReconnectSources, options_), kReconnectPlan.connections);
    return std::string(text) + "\n" + sent;
}

void Hostility::stopMemoryAttacks()
{
    std::lock_guard lock(memoryMutex_);
    for (const std::unique_ptr<PartialSender>& sender : largeSenders_)
        sender->stop();
    for (const std::unique_ptr<PartialSender>& sender : reconnectSenders_)
        sender->stop();
    for (const std::unique_ptr<UnreadScope>& attacker : unreadScopes_)
        attacker->stop();
    if (objectIO_)
        objectIO_->stop();
    if (pipelines_)
        pipelines_->stop();
    if (openClose_)
        openClose_->stop();
}

void Hostility::stop()
{
    end_ = Clock::now();
    guesser_.reset();
    for (const std::unique_ptr<SessionMaker>& maker : sessionMakers_)
        maker->askToStop();
    sessionMakers_.clear();
    // All asked first, so that their last steps overlap.
    stopMemoryAttacks();
    {
        std::lock_guard lock(memoryMutex_);
        largeSenders_.clear();
        reconnectSenders_.clear();
        unreadScopes_.clear();
        objectIO_.reset();
        pipelines_.reset();
        openClose_.reset();
    }
    trickleSenders_.clear();
    idle_.reset();
    watchers_.reset();
}

double Hostility::lookupsPerSecond() const
{
    const double seconds = std::chrono::duration<double>((end_ == Clock::time_point{} ? Clock::now() : end_) - start_).count();
    return seconds > 0 ? static_cast<double>(tally_.count(AttackTally::Lookups)) / seconds : 0;
}

void Hostility::print() const
{
    tally_.print();
    std::printf("attackers: guessed ids looked up %.1f a second\n", lookupsPerSecond());
}

std::vector<std::string> Hostility::failures() const
{
    std::vector<std::string> failures;
    const AttackTally::Peak connections = tally_.peak(AttackTally::Connections);
    if (connections.value > kConnectionsPerAddress)
        failures.push_back("the server kept " + std::to_string(connections.value) + " connections of " +
                           ipv4AddressToString(connections.address) + " at once (at most " +
                           std::to_string(kConnectionsPerAddress) + ")");
    const AttackTally::Peak sessions = tally_.peak(AttackTally::Sessions);
    if (sessions.value > kSessionsPerAddress)
        failures.push_back("the server kept " + std::to_string(sessions.value) + " sessions made by " +
                           ipv4AddressToString(sessions.address) + " at once (at most " +
                           std::to_string(kSessionsPerAddress) + ")");
    const AttackTally::Peak incomplete = tally_.peak(AttackTally::IncompleteSeconds);
    if (incomplete.value > incompleteKeptSeconds())
        failures.push_back("the server kept an incomplete message of " + ipv4AddressToString(incomplete.address) + " for " +
                           std::to_string(incomplete.value) + " s without 64 KiB more (at most " +
                           std::to_string(incompleteKeptSeconds()) + " s)");
    if (lookupsPerSecond() > kLookupsPerSecond * kLookupSlack)
        failures.push_back("the server looked up " + std::to_string(static_cast<long>(lookupsPerSecond())) +
                           " guessed session ids a second (at most " +
                           std::to_string(static_cast<long>(kLookupsPerSecond)) + ")");
    return failures;
}

long Hostility::incompleteKeptSeconds() const
{
    // Three of the server's receive time-outs: well past when it must end one.
    return 3 * std::chrono::duration_cast<std::chrono::seconds>(options_.scaled(kReceiveTimeout)).count();
}

} // namespace soak
