#pragma once

#include <cstdint>
#include <optional>

// A descriptor held in reserve for the moment the process has run out of
// descriptors: a listener whose accept fails for want of one gives the spare
// up, accepts the waiting connection into its place and closes it at once,
// then takes the spare again. Otherwise the waiting connection keeps the
// listener readable and the loop would spin on it.
class SpareDescriptor {
public:
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Accepts one connection on the listening socket and closes it, using
    // the spare descriptor's place: the IPv4 address (host order) of the
    // peer turned away, nothing when none was.
    std::optional<uint32_t> turnAway(int listener);

private:
    void reserve();

    int m_fd = -1;
};
