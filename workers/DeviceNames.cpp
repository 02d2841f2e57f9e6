#include "workers/DeviceNames.h"

#include <algorithm>

DeviceNames DeviceNames::fromNames(const std::string& full, const std::string& shortName,
                                   const std::string& shortest)
{
    DeviceNames names;
    names.shortest = shortest;
    names.suffix = shortName.substr(std::min(shortest.size(), shortName.size()));
    names.prefix = full;
    // Wraps to a position past the end when the suffix is the longer one, so
    // that erase throws.
    names.prefix.erase(full.size() - names.suffix.size());
    return names;
}

void DeviceNames::pack(DataPacker& packer) const
{
    packer.putString(prefix);
    packer.putString(shortest);
    packer.putString(suffix);
}
