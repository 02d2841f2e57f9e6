#include "bench/soak/AttackTally.h"

#include "bench/soak/AttackConnection.h"

#include <cstdio>

namespace soak {

namespace {

constexpr size_t kOtherTexts = 10;

} // namespace

void AttackTally::held(Held what, uint32_t address, long value)
{
    std::lock_guard lock(mutex_);
    if (value > peaks_[what].value)
        peaks_[what] = {value, address};
}

AttackTally::Peak AttackTally::peak(Held what) const
{
    std::lock_guard lock(mutex_);
    return peaks_[what];
}

void AttackTally::other(const std::string& what)
{
    add(OtherAnswers);
    std::lock_guard lock(mutex_);
    if (others_.size() < kOtherTexts)
        others_.push_back(what);
}

void AttackTally::print() const
{
    std::printf("attackers: connections refused %ld, messages ended %ld, sessions refused %ld, attaches refused %ld\n",
                count(ConnectionsRefused), count(MessagesEnded), count(SessionsRefused), count(AttachesRefused));
    std::printf("attackers: connections unanswered %ld, idle connections ended %ld, sessions made %ld, guessed ids "
                "looked up %ld, guessed ids that exist %ld, other outcomes %ld\n",
                count(ConnectionsUnanswered), count(IdleEnded), count(SessionsMade), count(Lookups),
                count(GuessesHit), count(OtherAnswers));
    std::printf("attackers: request 0s never read %ld, their connections ended %ld; silent device-list clients "
                "ended %ld; open-close cycles %ld, missed %ld\n",
                count(RequestsUnread), count(PipelinesEnded), count(WatchersEnded), count(OpenCloseCycles),
                count(OpenCloseMisses));
    std::printf("attackers: oscilloscopes found in use %ld; streams never read %ld, stopped by the server %ld; "
                "0x40D of the largest record %ld, served %ld, refused %ld; messages of 4-32 MiB ended %ld, given "
                "up for a new connection %ld\n",
                count(ScopesBusy), count(StreamsStarted), count(StreamsStopped), count(FetchesSent),
                count(FetchesServed), count(FetchesRefused), count(PartialsEnded), count(PartialsDropped));
    std::printf("attackers: 0x301 of the largest capacity %ld, served %ld, refused %ld, their connections ended "
                "%ld; instruments found in use %ld\n",
                count(ObjectIOAsked), count(ObjectIOServed), count(ObjectIORefused), count(ObjectIOEnded),
                count(ObjectIOBusy));
    std::lock_guard lock(mutex_);
    const char* const names[kHelds] = {"connections held by one address", "sessions held by one address",
                                       "seconds an incomplete message was kept"};
    for (int what = 0; what < kHelds; ++what) {
        const Peak& peak = peaks_[what];
        std::printf("attackers: most %s: %ld%s%s\n", names[what], peak.value, peak.address != 0 ? " by " : "",
                    peak.address != 0 ? ipv4AddressToString(peak.address).c_str() : "");
    }
    for (const std::string& text : others_)
        std::printf("attackers, other: %s\n", text.c_str());
}

} // namespace soak
