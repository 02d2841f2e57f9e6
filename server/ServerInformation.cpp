/*
 * Builds one reply payload from build constants, library queries and the shared configuration; the
 * order of the put calls fixes the order of its fields.
 */
#include "server/ServerInformation.h"

#include <cstdint>
#include <vector>

#include "instrument/libqorvan.h"
#include "server/BuildId.h"
#include "server/ZOLMA.h"
#include "server/ZOLMAConfig.h"

DataPacker ServerInformation::pack(const ZOLMAConfig& configuration)
{
    DataPacker payload;
    payload.putUInt64(g_serverVersion);
    payload.putString(g_serverVersionExtra);
    payload.putUInt64(LibGetVersion());
    const char* libraryExtra = LibGetVersionExtra();
    // A null extra version becomes an empty string, so the field is still written.
    payload.putString(libraryExtra ? libraryExtra : "");
    {
        // Held while data is read by reference, and released before the library is queried.
        const auto lock = configuration.sharedLock();
        const ZOLMAConfig::ConfigData& data = configuration.data();
        payload.putString(data.name);
        payload.putString(data.description);
        payload.putUuid(data.uuid);
    }
    payload.putBlob(g_buildId.data(), uint32_t(g_buildId.size()));
    // Called without a buffer for the size, then again to fill it.
    std::vector<uint8_t> libraryConfig(LibGetConfig(nullptr, 0));
    if (!libraryConfig.empty())
        LibGetConfig(libraryConfig.data(), uint32_t(libraryConfig.size()));
    payload.putBlob(libraryConfig.data(), uint32_t(libraryConfig.size()));
    {
        const auto lock = configuration.sharedLock();
        payload.putBool(configuration.data().singleDevice);
    }
    return payload;
}
