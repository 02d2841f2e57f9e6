// The configuration loader on libconfig text: the input is the whole file.
//
// Checks: a load either fails with std::runtime_error (any other exception
// is a finding) or gives a record that holds what the readers promise: ports
// 1-65535, discovery only on the default port, positive data-rate limits,
// prefix masks, rules that parse back from their text, an implicit deny rule
// beside allow rules, interface keys that are their names' addresses, and
// combine groups of serial numbers 1-4294967295.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <list>
#include <stdexcept>
#include <string>

#include "platform/IPv4Address.h"
#include "server/ZOLMAConfig.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/MemoryFile.h"

namespace {

using AccessRule = ZOLMAConfig::AccessRule;
using InterfaceSettings = ZOLMAConfig::InterfaceSettings;

// An include directive would read other files, and one naming a device or
// a pipe would wait for ever.
bool hasInclude(const uint8_t* data, size_t size)
{
    static const std::string directive = "@include";
    for (size_t i = 0; i + directive.size() <= size; ++i) {
        size_t j = 0;
        while (j < directive.size() && std::tolower(data[i + j]) == directive[j])
            ++j;
        if (j == directive.size())
            return true;
    }
    return false;
}

void checkRules(const std::list<AccessRule>& rules)
{
    for (const AccessRule& rule : rules) {
        fuzzCheck((rule.mask & (~rule.mask >> 1)) == 0, "a mask that is no prefix");
        AccessRule again;
        fuzzCheck(ZOLMAConfig::parseCidr(rule.text, again) && again.network == rule.network && again.mask == rule.mask,
                  "a rule that does not parse back from its text");
    }
}

void checkSettings(const InterfaceSettings& settings)
{
    fuzzCheck(settings.port != 0, "port 0");
    fuzzCheck(!settings.discovery || settings.port == ZOLMAConfig::kDefaultPort, "discovery on another port");
    fuzzCheck(settings.dataRateMax > 0, "a data-rate limit that is not positive");
    checkRules(settings.allow);
    checkRules(settings.deny);
}

void checkRecord(const ZOLMAConfig::ConfigData& data)
{
    checkSettings(data.global);
    fuzzCheck(data.global.allow.empty() || !data.global.deny.empty(), "allow rules without a deny rule");
    for (const auto& [key, settings] : data.interfaces) {
        checkSettings(settings);
        fuzzCheck(settings.allow.empty() || !settings.deny.empty(), "an entry's allow rules without a deny rule");
        uint32_t address = 0;
        fuzzCheck(parseIPv4Address(settings.name.c_str(), &address) && address == key, "a key that is not the name");
    }
    for (const auto& group : data.combine) {
        fuzzCheck(!group.empty(), "an empty combine group");
        for (uint32_t serial : group)
            fuzzCheck(serial != 0, "serial number 0");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No UUID file: each load makes a UUID of its own.
    static const bool environment = setenv("ZOLMA_APPDATA_DIR", "/nonexistent/zolma-fuzz", 1) == 0;
    fuzzCheck(environment, "setenv");
    // The loader unloads libconfig at exit, before the leak check at exit
    // runs; kept mapped, libconfig's own leaks can still be told by their
    // library and left out (lsan.supp).
    static void* const libconfig = dlopen(LibConfigLoader::kDefaultLibrary, RTLD_NOW | RTLD_NODELETE);
    fuzzCheck(libconfig != nullptr, "libconfig");
    if (hasInclude(data, size))
        return 0;
    const MemoryFile file(data, size);
    try {
        const ZOLMAConfig config(file.path());
        const auto lock = config.sharedLock();
        checkRecord(config.data());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
