/*
 * Drives one soak from the first figures to the verdict. run() takes a baseline of the server,
 * starts the attackers if asked, the peak watch, the plugger and the client threads, and samples
 * the server until the time is up. It then lets the server settle, stops it and prints the report.
 * The steps share failures_, and the run passes only if that list is still empty after the report,
 * whose judgements add to it too. The order matters: settling compares with the baseline, and the
 * accounts are judged from what the server reports at its stop.
 */
#include "bench/soak/SoakRun.h"

#include "bench/soak/Plugger.h"
#include "bench/soak/SoakClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// Used as it stands, while the deadlines below and the wait limit are stretched by
// options_.scaled().
constexpr auto kInterval = std::chrono::seconds(10);
constexpr auto kProbeDeadline = std::chrono::seconds(5);
constexpr auto kCloseDeadline = std::chrono::seconds(60);
constexpr auto kSettleDeadline = std::chrono::seconds(20);
constexpr auto kStopDeadline = std::chrono::seconds(30);
// The longest a well-behaved client's request may wait for its answer.
constexpr auto kWaitLimit = std::chrono::seconds(1);
// What an idle server may hold beyond its start once every client has gone.
constexpr long kSettledFds = 8;
constexpr long kSettledThreads = 4;
constexpr int kErrorLines = 60;

// A sixth of the run, but at least 30 s: 60 minutes give 600 s, and 1 minute gives 30 s rather
// than 10.
double warmUpSeconds(const SoakOptions& options)
{
    return std::max(30.0, options.minutes * 10);
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
std::string loadAverage()
{
    // Stays empty when the file can't be read; otherwise it takes only the first word, the
    // one-minute average.
    std::string value;
    std::ifstream("/proc/loadavg") >> value;
    return value;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void printFile(const std::string& path, int lines)
{
    std::ifstream in(path);
    std::string line;
    for (int i = 0; i < lines && std::getline(in, line); ++i)
        std::printf("  %s\n", line.c_str());
}

} // namespace

// Members are built in the order the header declares them, and log_ needs server_ for its file
// name, so server_ has to stay ahead of it. The options are kept by reference and must outlive
// this object.
SoakRun::SoakRun(const SoakOptions& options)
    : options_(options), server_(options), log_(server_.logFile()), tally_(options.scaled(kWaitLimit)),
      sessions_(options.sessions, options.scaled(std::chrono::seconds(1))),
      growth_(warmUpSeconds(options))
{
}

bool SoakRun::run()
{
    std::printf("soak of %s for %.1f min: %d clients, at most %d sessions, 20010 plugged and unplugged each "
                "second, pace x%.1f, pid %d, port %u, load average %s\n",
                options_.server.c_str(), options_.minutes, options_.clients, options_.sessions, options_.slow,
                server_.pid(), server_.port(), loadAverage().c_str());
    std::printf("%s\n", growth_.describe().c_str());
    std::printf("limits%s: a client's request answered within %ld ms, the server's resident memory below %ld MiB\n",
                options_.hostile ? "" : " (reported only, without attackers)",
                static_cast<long>(tally_.waitLimit().count()), options_.rssLimitMib);
    std::printf("settled: once the clients and their sessions are gone, fds at most start + %ld, threads at most "
                "start + %ld\n",
                kSettledFds, kSettledThreads);
    // Taken before attackers and clients add their load, since settle() measures the end against
    // it.
    start_ = ProcessFigures::of(server_.pid());
    printLine("start", start_);
    if (options_.hostile) {
        hostility_ = std::make_unique<Hostility>(options_, server_.port());
        std::printf("%s\n", hostility_->describe().c_str());
    }
    // Comes after hostility_ is set, because the callback reads that pointer. The limit is passed
    // in KiB: 1536 MiB become 1572864.
    peaks_.emplace(server_.pid(), options_.rssLimitMib * 1024, [this] { rssPassed(); });
    {
        // The client threads hold a reference to this flag, so they must be joined before the
        // block ends. The plugger lives as long as the block and is gone before the server
        // settles.
        std::atomic<bool> stop{false};
        Plugger plugger(server_.controlPort(), tally_);
        std::vector<std::thread> clients;
        for (int i = 0; i < options_.clients; ++i) {
            // `i` is copied because the loop goes on while the thread starts. It also sets the
            // client's seed: with --seed 1, the clients get 1000, 1001 and so on.
            clients.emplace_back([this, i, &stop] {
                SoakClient(options_, server_.port(), sessions_, tally_, options_.seed * 1000 + i).run(stop);
            });
        }
        watch(Clock::now());
        // Read while the client threads still run, so that it shows this program under load.
        ownLoaded_ = ProcessFigures::of(getpid());
        if (hostility_)
            hostility_->stop();
        // A client looks at the flag between actions, so a join may last as long as the action
        // under way.
        stop = true;
        for (std::thread& client : clients)
            client.join();
        std::printf("plug cycles: %ld\n", plugger.cycles());
    }
    // Up to here only watch() adds failures, for a server that died or fell silent; settling would
    // then tell nothing, and end_ keeps its initial value.
    if (failures_.empty())
        settle();
    stop();
    printReport();
    return failures_.empty();
}

void SoakRun::watch(Clock::time_point start)
{
    const auto end = start + options_.duration();
    // Steps are counted from the start, not from the last sample, so a slow probe doesn't shift
    // the later ones. A run of 25 s is sampled at 10 and 20 s, then sleeps out the rest below.
    for (auto next = start + kInterval; next <= end; next += kInterval) {
        std::this_thread::sleep_until(next);
        const std::optional<std::chrono::milliseconds> answered = server_.answers(options_.scaled(kProbeDeadline));
        loaded_ = ProcessFigures::of(server_.pid());
        growth_.add(secondsSince(start), loaded_);
        log_.update();
        char label[48];
        std::snprintf(label, sizeof label, "%4.0f s", secondsSince(start));
        printLine(label, loaded_, answered);
        // The probe's wait is tallied beside those of the clients' requests.
        if (answered)
            tally_.waited("a new connection's 0x000 (probe)", *answered);
        // Checked before the missing answer, so that a dead server is reported as dead and not as
        // slow.
        if (!server_.running()) {
            failures_.push_back("the server died during the run");
            return;
        }
        if (!answered) {
            failures_.push_back("the server did not answer request 0 on a new connection within " +
                                std::to_string(options_.scaled(kProbeDeadline).count()) + " ms at " +
                                std::string(label));
            return;
        }
    }
    std::this_thread::sleep_until(end);
}

void SoakRun::settle()
{
    // Runs on this thread, as the client threads have already been joined.
    SoakClient closer(options_, server_.port(), sessions_, tally_, options_.seed);
    closer.closeWaitingSessions(options_.scaled(kCloseDeadline));
    if (sessions_.held() != 0)
        failures_.push_back(std::to_string(sessions_.held()) + " sessions of the soak could not be closed");
    // The server deletes the clients that left and their threads a moment later.
    const auto end = Clock::now() + options_.scaled(kSettleDeadline);
    // Samples at least once, then until both figures are within their margins in the same sample
    // or the time is up. With 20 fds at the start, 28 still pass and 29 don't.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        end_ = ProcessFigures::of(server_.pid());
    } while ((end_.fds > start_.fds + kSettledFds || end_.threads > start_.threads + kSettledThreads) &&
             Clock::now() < end);
    printLine("end (settled)", end_);
    if (end_.fds > start_.fds + kSettledFds || end_.threads > start_.threads + kSettledThreads)
        failures_.push_back("the server did not come back to its start: " + end_.text());
}

void SoakRun::stop()
{
    // Read before the stop below, after which it could no longer tell whether the server had ended
    // by itself.
    const bool running = server_.running();
    const std::optional<int> code = server_.stop(options_.scaled(kStopDeadline));
    const std::string how = running ? "after SIGTERM" : "by itself before the end";
    // Still running: killed when the server object goes.
    const std::string result = code ? systest::describeExit(code) : "no end within the deadline, killed";
    std::printf("server ended %s: %s\n", how.c_str(), result.c_str());
    // An empty code differs from 0 too, so a missed deadline fails the run like a bad exit.
    if (code != std::optional<int>(0))
        failures_.push_back("the server ended " + how + ": " + result);
}

// Called by the peak watch. It records no failure itself: judgeHostility() later asks the watch
// whether the limit was passed, and does so only in a hostile run.
void SoakRun::rssPassed()
{
    std::printf("the server's resident memory passed %ld MiB%s\n", options_.rssLimitMib,
                hostility_ ? ": the attacks on its memory end" : "");
    if (hostility_)
        hostility_->stopMemoryAttacks();
}

// What a server under attack must still give its clients; without
// attackers the figures are only reported.
void SoakRun::judgeHostility()
{
    // Needs hostility_ to be set, which printReport() checks before the call.
    if (const std::optional<ProcessFigures> past = peaks_->pastLimit())
        failures_.push_back("the server's resident memory passed " + std::to_string(options_.rssLimitMib) +
                            " MiB: " + past->text());
    if (tally_.waitsOverLimit() > 0)
        failures_.push_back(std::to_string(tally_.waitsOverLimit()) + " requests of the clients waited more than " +
                            std::to_string(tally_.waitLimit().count()) + " ms, the longest " + tally_.worstWait());
    for (const std::string& failure : hostility_->failures())
        failures_.push_back(failure);
}

void SoakRun::printReport()
{
    // Once more after the stop, to take in what the server logged while it ended.
    log_.update();
    std::printf("figures: start %s; peak %s; end of load %s; end %s\n", start_.text().c_str(),
                peaks_->peak().text().c_str(), loaded_.text().c_str(), end_.text().c_str());
    judgeAccounts();
    std::printf("actions: %ld, load average %s; the soak itself at the end of load: %s\n", tally_.actions(),
                loadAverage().c_str(), ownLoaded_.text().c_str());
    std::printf("clients: worst request wait %s, %ld over %ld ms\n", tally_.worstWait().c_str(),
                tally_.waitsOverLimit(), static_cast<long>(tally_.waitLimit().count()));
    tally_.print();
    if (hostility_) {
        hostility_->print();
        judgeHostility();
    }
    log_.print();
    bool grew = false;
    // judge() sets `grew` through the reference; its lines are printed whether or not anything
    // grew.
    for (const std::string& line : growth_.judge(grew))
        std::printf("%s\n", line.c_str());
    if (grew)
        failures_.push_back("a figure grew without bound");
    if (tally_.unexpectedCount() > 0)
        failures_.push_back(std::to_string(tally_.unexpectedCount()) + " unexpected answers");
    std::ifstream errors(server_.errorFile());
    // An empty file and one that can't be opened both give end of file here, and then nothing is
    // printed. Text in it is shown but doesn't fail the run.
    if (errors.peek() != std::ifstream::traits_type::eof()) {
        std::printf("server standard error (first %d lines):\n", kErrorLines);
        printFile(server_.errorFile(), kErrorLines);
    }
    // Has to follow all the judgements above, since each may still add a failure.
    std::printf("%s\n", failures_.empty() ? "PASSED" : "FAILED:");
    for (const std::string& failure : failures_)
        std::printf("  %s\n", failure.c_str());
}

// The accounts' sum never passes the server's budget: what the budget
// bounds, beside the resident memory that the kernel counts.
void SoakRun::judgeAccounts()
{
    const std::optional<SoakServer::AccountsReport> report = server_.accountsReport();
    if (!report) {
        failures_.push_back("the server wrote no report of its accounts at its stop");
        return;
    }
    // The accounts are in bytes and the resident memory in KiB, hence the different divisors:
    // 157286400 bytes print as 150.0 MiB.
    std::printf("accounts: peak %.1f MiB of the %.1f MiB budget in all; the server's peak resident memory %.1f MiB\n",
                double(report->peak) / (1 << 20), double(report->budget) / (1 << 20),
                double(peaks_->peak().rssKb) / 1024);
    // A peak equal to the budget still passes.
    if (report->peak > report->budget)
        failures_.push_back("the connections' accounts held " + std::to_string(report->peak) +
                            " bytes together, beyond the budget of " + std::to_string(report->budget));
}

void SoakRun::printLine(const char* label, const ProcessFigures& figures,
                        std::optional<std::chrono::milliseconds> probe)
{
    // Without a probe time, as at the start, at the end or after an unanswered probe, the line
    // simply ends after the warnings.
    const std::string answer = !probe ? "" : ", probe " + std::to_string(probe->count()) + " ms";
    std::printf("%-14s %s | actions %ld, unexpected %ld, sessions %d, log errors %ld, warnings %ld%s\n", label,
                figures.text().c_str(), tally_.actions(), tally_.unexpectedCount(), sessions_.held(),
                log_.errors(), log_.warnings(), answer.c_str());
}

} // namespace soak
