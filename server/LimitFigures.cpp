/*
 * Overrides limit figures from a text of key=value items parted by commas, and works out how many
 * connections the process's descriptors allow. Each key maps to a setter bound to one member of
 * this object, and a value reaches its setter only after positiveNumber has accepted it. Items
 * take effect one by one, so those before a bad item stay applied when it throws.
 */
#include "server/LimitFigures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

double positiveNumber(const std::string& key, const std::string& text)
{
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod stops at the first character it cannot use: "12x" uses 2 of 3 and is refused. It also
    // reads "inf" and "nan", hence the finite check. Empty text uses 0 of 0, but its value stays 0
    // and is refused for that.
    if (used != text.size() || !std::isfinite(value) || value <= 0)
        throw std::invalid_argument(std::string(LimitFigures::testVariable) + ": " + key + " is not a positive number");
    return value;
}

} // namespace

void LimitFigures::apply(const std::string& text)
{
    using Setter = std::function<void(double)>;
    // The cap of 4e9 fits in 32 bits; converting a double beyond the range would be undefined.
    const auto count = [](uint32_t& figure) -> Setter { return [&figure](double v) { figure = uint32_t(std::min(v, 4e9)); }; };
    const auto bytes = [](uint64_t& figure) -> Setter { return [&figure](double v) { figure = uint64_t(v); }; };
    const auto real = [](double& figure) -> Setter { return [&figure](double v) { figure = v; }; };
    const std::map<std::string, Setter> setters = {
        {"connectionsPerPeer", count(connectionsPerPeer)},
        {"connections", count(connections)},
        {"sessionsPerPeer", count(sessionsPerPeer)},
        {"sessions", count(sessions)},
        {"failedAttachesPerPeer", real(failedAttachesPerPeer)},
        {"failedAttaches", real(failedAttaches)},
        {"discoveryAnswersPerPeer", real(discoveryAnswersPerPeer)},
        {"discoveryAnswers", real(discoveryAnswers)},
        {"receivePerPeer", bytes(receivePerPeer)},
        {"receive", bytes(receive)},
        {"receiveTimeout", real(receiveTimeout)},
        {"refusalLogInterval", real(refusalLogInterval)},
    };
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        if (item.empty())
            continue;
        const size_t equals = item.find('=');
        // Without an equals sign the key is the whole item, which the error then names.
        const std::string key = item.substr(0, equals);
        const auto setter = setters.find(key);
        if (equals == std::string::npos || setter == setters.end())
            throw std::invalid_argument(std::string(testVariable) + ": unknown key " + key);
        setter->second(positiveNumber(key, item.substr(equals + 1)));
    }
}

uint32_t LimitFigures::connectionsForDescriptors(uint64_t descriptors, uint32_t sessions, size_t listeners)
{
    const uint64_t kept = sessions * descriptorsPerSession + listeners * descriptorsPerListener + descriptorReserve;
    // Compared before subtracting, since the unsigned difference would wrap to a huge number.
    const uint64_t room = descriptors > kept ? (descriptors - kept) / descriptorsPerConnection : 0;
    // The lower bound holds even when no room is left.
    return uint32_t(std::clamp<uint64_t>(room, leastConnections, UINT32_MAX));
}
