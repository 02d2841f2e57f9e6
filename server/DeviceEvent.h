#pragma once

#include <cstdint>

// One record of the server's device queue: a device-list notice of the
// instrument library, or a request to re-create the listening sockets.
struct DeviceEvent {
    enum Kind : uint32_t {
        Added = 0,
        Removed = 1,
        CanOpenChanged = 2,
        Relisten = 3,
    };

    uint32_t kind;
    uint32_t serialNumber; // kinds Added, Removed, CanOpenChanged
    uint32_t deviceTypes;  // the library's device type bits (CanOpenChanged); else 0

    bool operator==(const DeviceEvent&) const = default;
};
