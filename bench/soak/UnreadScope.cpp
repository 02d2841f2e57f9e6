/*
 * Runs one thread that repeats a round: open a free oscilloscope, make the server owe it much
 * data, leave that unread for a while, then skim and count what came. A round passes from
 * openOne() through provoke() and hold() to count(), and a failure in one step skips the rest. The
 * connection and the instrument chosen belong to the round alone; results go to the shared tally.
 * Most spans are scaled by the options, so that a slower server gets more time.
 */
#include "bench/soak/UnreadScope.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHold = std::chrono::seconds(30);
constexpr auto kRest = std::chrono::seconds(30);
// Well within the server's receive time-out.
constexpr auto kKeepAlive = std::chrono::seconds(10);
constexpr auto kRead = std::chrono::seconds(5);
constexpr auto kConnectDeadline = std::chrono::seconds(2);
constexpr auto kReplyDeadline = std::chrono::seconds(5);
constexpr int kFetches = 2;
// The protocol's largest payload.
constexpr uint32_t kLargestPayload = 0x10000000;

// Samples of channel 0 at 8 bits that fill the largest payload.
uint32_t largestRecord(const Instrument& scope)
{
    // The reply size for 0 samples is what the reply needs besides them, and at 8 bits each sample
    // takes one byte. Were that 100 bytes, the record would be 268435456 - 100 = 268435356
    // samples.
    return static_cast<uint32_t>(kLargestPayload - fetchReplySize(scope, 0));
}

} // namespace

// thread_ is declared last, so every field that run() reads is set before the thread starts. The
// options and the tally are held by reference and must outlive this object.
UnreadScope::UnreadScope(const SoakOptions& options, uint32_t source, uint16_t port, Kind kind,
                         std::vector<Instrument> scopes, AttackTally& tally)
    : options_(options), source_(source), port_(port), kind_(kind), scopes_(std::move(scopes)), tally_(tally),
      thread_([this](LoopThread& loop) { run(loop); })
{
}

void UnreadScope::run(LoopThread& loop)
{
    for (size_t round = 0; !loop.stopping(); ++round) {
        try {
            Instrument scope;
            std::optional<AttackConnection> connection = openOne(round, scope);
            // When hold() returns false the thread is to stop, so nothing is read or counted. The
            // connection closes at the end of the try block, before the rest, which leaves the
            // instrument free during it.
            if (connection && provoke(*connection, scope) && hold(*connection, loop))
                count(connection->skim(options_.scaled(kRead)));
        } catch (const std::exception& e) {
            tally_.other(std::string(kind_ == Kind::Stream ? "unread stream: " : "unread 0x40D: ") + e.what());
        }
        loop.pause(options_.scaled(kRest));
    }
}

std::optional<AttackConnection> UnreadScope::openOne(size_t round, Instrument& opened)
{
    for (size_t i = 0; i < scopes_.size(); ++i) {
        // Each round starts one scope further: with 3 scopes, round 4 tries indexes 1, 2, 0. An
        // empty list never reaches the modulo and yields nothing.
        const Instrument& scope = scopes_[(round + i) % scopes_.size()];
        AttackConnection connection(source_, port_, options_.scaled(kConnectDeadline));
        const std::optional<systest::WireMessage> reply =
            connection.request(scope.openCommand, openPayload(scope), options_.scaled(kReplyDeadline));
        if (!reply)
            throw std::runtime_error("no answer to the open of " + std::to_string(scope.serial));
        // Any status other than 0 counts as busy; that connection closes before the next scope is
        // tried on a new one.
        if (reply->status == 0) {
            opened = scope;
            return connection;
        }
        tally_.add(AttackTally::ScopesBusy);
    }
    return std::nullopt;
}

bool UnreadScope::provoke(AttackConnection& connection, const Instrument& scope)
{
    if (kind_ == Kind::Fetch) {
        // No reply is awaited: the two requests together ask for up to 512 MiB, which stays unread
        // until the skim.
        for (int i = 0; i < kFetches; ++i)
            connection.sendRequest(0x40D, fetchRequest(scope, largestRecord(scope)), options_.scaled(kReplyDeadline));
        tally_.add(AttackTally::FetchesSent, kFetches);
        return true;
    }
    // Every channel at the highest rate, unless the server runs under a
    // sanitizer (see SoakClient::scopeStream).
    const Measurement kind = options_.slow == 1.0 ? Measurement::FastStream : Measurement::Stream;
    // Unlike the fetches, the start is confirmed first, so that only streams really running are
    // tallied as started.
    const std::optional<systest::WireMessage> reply =
        connection.request(0x40A, scopeSettings(scope, kind), options_.scaled(kReplyDeadline));
    if (!reply || reply->status != 0) {
        tally_.other("unread stream: 0x40A of " + std::to_string(scope.serial) + " not started");
        return false;
    }
    tally_.add(AttackTally::StreamsStarted);
    return true;
}

bool UnreadScope::hold(AttackConnection& connection, LoopThread& loop)
{
    const auto end = Clock::now() + options_.scaled(kHold);
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // The pause is capped by the time left, so a hold of 30 seconds is about three pauses of
        // 10, each followed by a nudge that keeps the connection alive. The cap of 10 is not
        // scaled, unlike the hold.
        if (!loop.pause(std::min<std::chrono::milliseconds>(kKeepAlive, left)))
            return false;
        if (!connection.nudge())
            break; // ended by the server: what it sent before is still read
    }
    return true;
}

void UnreadScope::count(const std::vector<systest::WireMessage>& messages)
{
    // Fetches without a response appear in no count here; they show only as the difference from
    // FetchesSent.
    for (const systest::WireMessage& message : messages) {
        if (message.command == 0x40F && message.kind() == systest::Event)
            tally_.add(AttackTally::StreamsStopped);
        if (message.command != 0x40D || message.kind() != systest::Response)
            continue;
        if (message.status == 0)
            tally_.add(AttackTally::FetchesServed);
        else if (message.status == 1)
            tally_.add(AttackTally::FetchesRefused);
        else
            tally_.other("unread 0x40D: answered status " + std::to_string(message.status));
    }
}

} // namespace soak
