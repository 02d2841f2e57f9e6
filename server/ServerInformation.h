#pragma once

#include "platform/DataPacker.h"

class ZOLMAConfig;

// The payload of the reply to 0x105: the server's and the library's
// versions, the server's name, description and UUID from the configuration
// in force, the build identifier, the library's configuration and whether
// the server serves a single device.
class ServerInformation {
public:
    static DataPacker pack(const ZOLMAConfig& configuration);
};
