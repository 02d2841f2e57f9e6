/*
 * Turns the command line into a SoakOptions and works out the run's time spans from it. parse()
 * starts from the defaults in the struct, overwrites them word by word, and sends numeric words
 * through number(). Whatever is refused on the way ends as one std::invalid_argument that carries
 * the usage text. scaled() applies the pace factor to a span, while duration() leaves it out.
 */
#include "bench/soak/SoakOptions.h"

#include <stdexcept>

namespace soak {

namespace {

// The default of --rss-limit is written out here by hand, so it has to follow
// SoakOptions::rssLimitMib.
const char* const kUsage =
    "usage: soak MINUTES [--server PATH] [--clients N] [--sessions N] [--slow FACTOR]\n"
    "            [--log-level error|warning|info] [--log-dir DIR] [--seed N] [--sim-speed FACTOR]\n"
    "            [--hostile] [--rss-limit MIB]\n"
    "  --hostile        attackers beside the clients, from addresses 127.x.y.z of their own: partial\n"
    "                   large messages and trickles, idle connections and detached sessions up to what\n"
    "                   the server allows one address, session ids guessed from 64 addresses, request\n"
    "                   0s never read, silent device-list clients beside an open/close loop, streams and\n"
    "                   0x40D replies never read, 0x301 of the largest capacity, partial messages of\n"
    "                   4-32 MiB with reconnects; the run fails besides when the server lets one address\n"
    "                   have more, a client's request waits over 1 s (times --slow) or the server's\n"
    "                   memory passes --rss-limit\n"
    "  --rss-limit MIB  the server's resident memory that fails a hostile run (default 1536)";

// Accepts a word only when std::stod uses all of it: "5x" stops after one of two characters and is
// refused. Text without a number and values out of range throw from std::stod itself.
double number(const std::string& text)
{
    size_t used = 0;
    const double value = std::stod(text, &used);
    // Written as !(value > 0) so that NaN is refused along with zero and negatives.
    if (used != text.size() || !(value > 0))
        throw std::invalid_argument(text);
    return value;
}

} // namespace

std::chrono::milliseconds SoakOptions::scaled(std::chrono::milliseconds span) const
{
    // The cast drops the fraction of a millisecond: 1000 ms at a slow of 2.5 gives 2500 ms.
    return std::chrono::milliseconds(static_cast<long>(static_cast<double>(span.count()) * slow));
}

std::chrono::milliseconds SoakOptions::duration() const
{
    // 0.5 minutes give 30000 ms, whatever `slow` is.
    return std::chrono::milliseconds(static_cast<long>(minutes * 60000));
}

SoakOptions SoakOptions::parse(int argc, char** argv)
{
    SoakOptions options;
    options.server = std::string(ZOLMA_BUILD_DIR) + "/zolma";
    try {
        if (argc < 2)
            throw std::invalid_argument("no minutes");
        options.minutes = number(argv[1]);
        for (int i = 2; i < argc; ++i) {
            const std::string name = argv[i];
            // Handled before the index moves on, since this option takes no value.
            if (name == "--hostile") {
                options.hostile = true;
                continue;
            }
            // Steps on to the value, so an option that ends the line without one is refused.
            if (++i >= argc)
                throw std::invalid_argument(name);
            const std::string value = argv[i];
            // The casts cut fractions, so --clients 2.9 means 2. A --sim-speed of 2 is checked as
            // a number and kept as the text "2.000000".
            if (name == "--server")
                options.server = value;
            else if (name == "--clients")
                options.clients = static_cast<int>(number(value));
            else if (name == "--sessions")
                options.sessions = static_cast<int>(number(value));
            else if (name == "--slow")
                options.slow = number(value);
            else if (name == "--log-level")
                options.logLevel = value;
            else if (name == "--log-dir")
                options.logDir = value;
            else if (name == "--seed")
                options.seed = static_cast<unsigned>(number(value));
            else if (name == "--sim-speed")
                options.simSpeed = std::to_string(number(value));
            else if (name == "--rss-limit")
                options.rssLimitMib = static_cast<long>(number(value));
            else
                throw std::invalid_argument(name);
        }
    } catch (const std::logic_error&) {
        // Both invalid_argument and out_of_range are logic errors, so one handler covers them; the
        // refused word itself is not passed on.
        throw std::invalid_argument(kUsage);
    }
    return options;
}

} // namespace soak
