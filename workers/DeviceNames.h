#pragma once

#include <string>

#include "platform/DataPacker.h"

// The three names a device record carries in place of the library's full,
// short and shortest name: the full name is prefix + suffix, the short name
// is shortest + suffix.
struct DeviceNames {
    std::string prefix;
    std::string shortest;
    std::string suffix;

    // suffix = the short name without its first min(|shortest|, |short|)
    // characters; prefix = the full name without its last |suffix|
    // characters. A suffix longer than the full name throws the standard
    // library's std::out_of_range of erasing past the end of a string.
    static DeviceNames fromNames(const std::string& full, const std::string& shortName,
                                 const std::string& shortest);

    // Appends prefix, shortest and suffix as strings, in this order.
    void pack(DataPacker& packer) const;
};
