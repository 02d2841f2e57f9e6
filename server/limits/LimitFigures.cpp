/*
 * Lowers limits from a text of key=value items, and works out how many connections a descriptor or
 * task limit leaves room for. For each item, apply finds a setter bound to one of the object's
 * members, numberOf parses the value, and the setter hands it to lower, which refuses a raise.
 * Items take effect one after another, so those before a bad one stay applied when it throws.
 */
#include "server/limits/LimitFigures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// A figure that the test variable may set: from a value that is finite,
// positive and not above the figure, so that a test can only lower it.
using Setter = std::function<void(const std::string& key, double value)>;

[[noreturn]] void refuseValue(const std::string& key, const char* why)
{
    throw std::invalid_argument(std::string(LimitFigures::testVariable) + ": " + key + " " + why);
}

double numberOf(const std::string& key, const std::string& text)
{
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Comparing lengths refuses trailing text such as "12x". An empty text passes that comparison
    // with 0 of 0 characters, and is refused because the value is still 0.
    if (used != text.size() || !std::isfinite(value) || value <= 0)
        refuseValue(key, "is not a finite positive number");
    return value;
}

template <typename Figure>
void lower(Figure& figure, const std::string& key, double value)
{
    // The present figure is the ceiling, so a repeated key may only go down:
    // "connections=20,connections=10" works, the reverse order throws.
    if (value > double(figure))
        refuseValue(key, "would raise the figure");
    // The largest figure may be a double that the type cannot hold.
    constexpr Figure largest = std::numeric_limits<Figure>::max();
    // For uint64_t, the maximum becomes 2^64 as a double, one past what the type holds, and
    // casting that back would be undefined.
    figure = value >= double(largest) ? largest : Figure(value);
}

// Counts and bytes take the nearest whole number, which must not be 0.
template <typename Figure>
Setter whole(Figure& figure)
{
    return [&figure](const std::string& key, double value) {
        // Rounded before the comparison with the figure: 256.4 is accepted for a figure of 256,
        // 0.5 becomes 1 and 0.4 is refused.
        const double rounded = std::round(value);
        if (rounded < 1)
            refuseValue(key, "rounds to 0");
        lower(figure, key, rounded);
    };
}

Setter real(double& figure)
{
    return [&figure](const std::string& key, double value) { lower(figure, key, value); };
}

} // namespace

void LimitFigures::apply(const std::string& text)
{
    const std::map<std::string, Setter> setters = {
        {"connectionsPerPeer", whole(connectionsPerPeer)},
        {"connections", whole(connections)},
        {"sessionsPerPeer", whole(sessionsPerPeer)},
        {"sessions", whole(sessions)},
        {"failedAttachesPerPeer", real(failedAttachesPerPeer)},
        {"failedAttaches", real(failedAttaches)},
        {"discoveryAnswersPerPeer", real(discoveryAnswersPerPeer)},
        {"discoveryAnswers", real(discoveryAnswers)},
        {"memoryPerPeer", whole(memoryPerPeer)},
        {"memory", whole(memory)},
        {"deviceEventBacklog", whole(deviceEventBacklog)},
        {"receiveTimeout", real(receiveTimeout)},
        {"refusalLogInterval", real(refusalLogInterval)},
        {"taskLimit", whole(taskLimit)},
    };
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        if (item.empty())
            continue;
        // Only the first equals sign splits, and spaces are not trimmed. Without one, the whole
        // item becomes the key that the error names.
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const auto setter = setters.find(key);
        if (equals == std::string::npos || setter == setters.end())
            throw std::invalid_argument(std::string(testVariable) + ": unknown key " + key);
        setter->second(key, numberOf(key, item.substr(equals + 1)));
    }
}

uint32_t LimitFigures::connectionsForDescriptors(uint64_t descriptors, uint32_t sessions, size_t listeners)
{
    const uint64_t kept = sessions * descriptorsPerSession + listeners * descriptorsPerListener + descriptorReserve;
    // The comparison keeps the unsigned subtraction from wrapping. With 1024 descriptors, 64
    // sessions and 2 listeners, 196 are kept and 828 / 4 leaves 207 connections.
    const uint64_t room = descriptors > kept ? (descriptors - kept) / descriptorsPerConnection : 0;
    return uint32_t(std::clamp<uint64_t>(room, leastConnections, UINT32_MAX));
}

uint32_t LimitFigures::connectionsForTasks(uint64_t tasks, uint32_t sessions)
{
    const uint64_t kept = sessions + serverThreads + libraryThreads + taskReserve;
    // One thread a connection, so nothing is divided: 500 tasks and 64 sessions keep 141 and leave
    // 359.
    const uint64_t room = tasks > kept ? tasks - kept : 0;
    return uint32_t(std::clamp<uint64_t>(room, leastConnections, UINT32_MAX));
}

uint64_t LimitFigures::tasksForTheCaps()
{
    // A fresh object gives the defaults, whatever apply has lowered elsewhere.
    const LimitFigures builtIn;
    return uint64_t{builtIn.connections} + builtIn.sessions + serverThreads + libraryThreads + taskReserve;
}
