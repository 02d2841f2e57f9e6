#include "bench/soak/SoakOptions.h"

#include <stdexcept>

namespace soak {

namespace {

const char* const kUsage =
    "usage: soak MINUTES [--server PATH] [--clients N] [--sessions N] [--slow FACTOR]\n"
    "            [--log-level error|warning|info] [--log-dir DIR] [--seed N] [--sim-speed FACTOR]";

double number(const std::string& text)
{
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size() || !(value > 0))
        throw std::invalid_argument(text);
    return value;
}

} // namespace

std::chrono::milliseconds SoakOptions::scaled(std::chrono::milliseconds span) const
{
    return std::chrono::milliseconds(static_cast<long>(static_cast<double>(span.count()) * slow));
}

std::chrono::milliseconds SoakOptions::duration() const
{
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
        for (int i = 2; i < argc; i += 2) {
            const std::string name = argv[i];
            if (i + 1 >= argc)
                throw std::invalid_argument(name);
            const std::string value = argv[i + 1];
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
            else
                throw std::invalid_argument(name);
        }
    } catch (const std::logic_error&) {
        throw std::invalid_argument(kUsage);
    }
    return options;
}

} // namespace soak
