/*
 * Turns a libconfig file into the settings record the server's threads read, and replaces that
 * record whole on each load. load() has read() fill a new record: the global values first, then
 * the interface entries that inherit from them, then the combine groups. The swap comes only once
 * all of it has been accepted. In the value readers an absent key gives a default or inherited
 * value, while a wrong type or range ends in fail(), whose exception load() logs and passes on.
 * The UUID alone is carried over from the old record when the new one has none.
 */
#include "server/ZOLMAConfig.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/IPv4Address.h"
#include "platform/Log.h"

namespace {

const char kUuidFileName[] = "uuid";
const char kDefaultAppDataDir[] = "/var/lib";
const char kAllAddresses[] = "0.0.0.0/0";

// The UUID file's first line into uuid; a missing file, an empty or
// unparsable line leaves uuid as it was. The program never writes the file.
void readUuidFile(Uuid& uuid)
{
    std::ifstream file(ZOLMAConfig::uuidFilePath());
    std::string line;
    if (!std::getline(file, line))
        return;
    // getline drops only the '\n', so a file with CRLF line ends would leave a '\r' that is no
    // part of the UUID.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Parsed into a local first, so that whatever a failed parse leaves behind never reaches the
    // caller's UUID.
    Uuid parsed;
    if (parsed.fromString(line))
        uuid = parsed;
}

// Everything that no allow rule admits is refused.
void addImplicitDeny(ZOLMAConfig::InterfaceSettings& settings)
{
    // With no allow rule there is nothing to restrict to, and deny rules given in the file stand
    // as written, so the catch-all is added only when allow has rules and deny has none. Its mask
    // of 0 leaves no address bit to compare.
    if (!settings.allow.empty() && settings.deny.empty())
        settings.deny.push_back({kAllAddresses, 0, 0});
}

void appendCopies(std::list<ZOLMAConfig::AccessRule>& rules, const std::list<ZOLMAConfig::AccessRule>& more)
{
    rules.insert(rules.end(), more.begin(), more.end());
}

// libconfig gives integers written with an L suffix the 64-bit type, so both types count as
// integers.
bool isInteger(const config_setting_t* setting)
{
    return setting->type == CONFIG_TYPE_INT || setting->type == CONFIG_TYPE_INT64;
}

} // namespace

// The UUID is settled before load() runs because read() falls back on the one in current_. A
// generated UUID is therefore kept across reloads but is a new one at the next start, unless the
// file or the UUID file supplies one. The host name is set here only for the case without a file;
// otherwise read() sets the name.
ZOLMAConfig::ZOLMAConfig(const std::string& fileName)
    : fileName_(fileName), current_(std::make_unique<ConfigData>())
{
    readUuidFile(current_->uuid);
    if (current_->uuid.isNil())
        current_->uuid.generate();
    if (fileName_.empty())
        current_->name = hostName();
    load();
}

ZOLMAConfig::~ZOLMAConfig() = default;

void ZOLMAConfig::load()
{
    if (fileName_.empty())
        return;
    const LibConfigLoader& lib = g_libConfigLoader;
    lib.requireLoaded();

    config_t config;
    lib.config_init(&config);
    // Declared after config, so it runs first and on every way out, also when read() throws. The
    // record and the error texts hold copies of the strings, since those of libconfig go with the
    // config.
    std::unique_ptr<config_t, decltype(lib.config_destroy)> destroy(&config, lib.config_destroy);
    try {
        std::unique_ptr<ConfigData> next = read(config);
        {
            // Readers hold the shared lock as long as they use the record, so once this lock is
            // had none of them still points into the old one. Parsing and name lookups are done by
            // then, and readers wait for a pointer swap only.
            std::unique_lock exclusive(lock_);
            current_.swap(next);
        }
        // next now holds the replaced record, freed here outside the lock
    } catch (const std::exception& e) {
        logPrintf(1, "%s", e.what());
        throw;
    }
}

// The result refers into the record itself, which the next load() frees after its swap; that is
// why it may not be used beyond the shared lock.
const ZOLMAConfig::InterfaceSettings& ZOLMAConfig::interfaceSettings(uint32_t localAddress) const
{
    auto entry = current_->interfaces.find(localAddress);
    return entry != current_->interfaces.end() ? entry->second : current_->global;
}

std::unique_ptr<ZOLMAConfig::ConfigData> ZOLMAConfig::read(config_t& config) const
{
    const LibConfigLoader& lib = g_libConfigLoader;
    auto data = std::make_unique<ConfigData>();

    // Both a file that can't be opened and a syntax error end here, before any setting is looked
    // at.
    if (!lib.config_read_file(&config, fileName_.c_str()))
        throw std::runtime_error(formatString("%s:%d %s", fileName_.c_str(), config.error_line,
                                              config.error_text != nullptr ? config.error_text : ""));
    // Integer settings may then be read as floats.
    lib.setOption(&config, CONFIG_OPTION_AUTOCONVERT, 1);
    auto lookup = [&](const char* path) { return lib.config_lookup(&config, path); };

    data->name = getStringOrHostName(lookup("server.name"));
    data->description = getString(lookup("server.description"));
    // The setting comes first, then the UUID file, then the UUID in force. If the first two give
    // nothing, a UUID deleted from the configuration thus stays in use until the server restarts.
    getUuid(lookup("server.uuid"), data->uuid);
    if (data->uuid.isNil())
        data->uuid = current_->uuid; // only loads write current_, and they never overlap

    InterfaceSettings& global = data->global;
    global.port = getPort(lookup("server.port"), kDefaultPort);
    global.dataRateMax = getDataRateMax(lookup("server.dataratemax"), kNoDataRateLimit);
    const config_setting_t* discovery = lookup("server.discovery");
    global.discovery = getBool(discovery, true);
    data->singleDevice = getBool(lookup("server.singledevice"), false);
    global.allow = getAccessRules(lookup("server.allow"));
    global.deny = getAccessRules(lookup("server.deny"));
    // Must follow the port and come before the interfaces, which inherit the corrected value: with
    // a global port of 6000 discovery is off here, and an entry on port 5450 has to set discovery
    // = true itself to get it.
    checkDiscovery(global, discovery);

    // Entries inherit the global lists before the global implicit deny is
    // added; each entry gets its own implicit deny instead.
    if (const config_setting_t* interfaces = lookup("server.interfaces")) {
        int count = lib.config_setting_length(interfaces);
        for (int i = 0; i < count; ++i) {
            if (const config_setting_t* element = lib.config_setting_get_elem(interfaces, i))
                readInterface(element, *data);
        }
    }
    addImplicitDeny(global);

    if (const config_setting_t* combine = lookup("server.combine")) {
        int count = lib.config_setting_length(combine);
        for (int i = 0; i < count; ++i) {
            std::vector<uint32_t> group = getCombineGroup(lib.config_setting_get_elem(combine, i));
            // An empty array forms no group and is left out, so each stored group has at least one
            // serial number.
            if (!group.empty())
                data->combine.push_back(std::move(group));
        }
    }
    return data;
}

void ZOLMAConfig::readInterface(const config_setting_t* element, ConfigData& data) const
{
    const LibConfigLoader& lib = g_libConfigLoader;
    const InterfaceSettings& global = data.global;
    auto member = [&](const char* name) { return lib.config_setting_get_member(element, name); };

    // Members are asked for only on a group; an entry of another type is reported as lacking its
    // name.
    const config_setting_t* name = element->type == CONFIG_TYPE_GROUP ? member("name") : nullptr;
    if (name == nullptr)
        fail(element, "Missing required attribute name");
    if (name->type != CONFIG_TYPE_STRING)
        fail(name, "Invalid value, expected string");
    const char* text = lib.config_setting_get_string(name);
    if (text == nullptr)
        fail(name, "Unknown error");

    // A name that gives no address fails the load: dropping the entry could
    // leave none, and the server would then listen on every address.
    uint32_t address = 0;
    // A host name is looked up only when the text is no address itself. The result is the entry's
    // key until the next load, so a later change of the name's address goes unnoticed until then.
    if (!parseIPv4Address(text, &address) && !resolveIPv4Address(text, &address))
        fail(element, "Invalid value, expected IPv4 address");
    // Only a warning: the entry is kept, and the load goes on.
    if (!isLocalIPv4Address(text))
        logPrintf(2, "Interface in config that doesn't exist: %s", text);

    InterfaceSettings entry;
    entry.name = text;
    entry.port = getPort(member("port"), global.port);
    // The global rate is already scaled and is taken over as it is. An entry's 0 also means the
    // global rate, so an entry can't lift a global limit by writing 0.
    entry.dataRateMax = getDataRateMax(member("dataratemax"), global.dataRateMax);
    const config_setting_t* discovery = member("discovery");
    entry.discovery = getBool(discovery, global.discovery);
    checkDiscovery(entry, discovery);
    // The entry's own rules come first and the global ones are appended. An empty array reads like
    // an absent key, so an entry can add to the global rules but not remove them.
    entry.allow = getAccessRules(member("allow"));
    appendCopies(entry.allow, global.allow);
    entry.deny = getAccessRules(member("deny"));
    appendCopies(entry.deny, global.deny);
    addImplicitDeny(entry);

    // Of two entries with the same address the first one counts.
    data.interfaces.emplace(address, std::move(entry));
}

// Switches discovery off for any port but the default one. The warning appears only if the key
// itself was written, because a default or inherited true is no mistake in the file.
void ZOLMAConfig::checkDiscovery(InterfaceSettings& settings, const config_setting_t* discovery) const
{
    if (!settings.discovery || settings.port == kDefaultPort)
        return;
    settings.discovery = false;
    if (discovery != nullptr)
        logPrintf(2, "%s:%d Discovery may only be enabled when the default port %u is used", fileName_.c_str(),
                  static_cast<int>(discovery->line), static_cast<unsigned>(kDefaultPort));
}

// Only an absent setting takes the host name; an empty string in the file is kept as an empty
// name.
std::string ZOLMAConfig::getStringOrHostName(const config_setting_t* setting) const
{
    if (setting == nullptr)
        return hostName();
    if (setting->type != CONFIG_TYPE_STRING)
        fail(setting, "Invalid value, expected string");
    const char* text = g_libConfigLoader.config_setting_get_string(setting);
    return text != nullptr ? std::string(text) : hostName();
}

std::string ZOLMAConfig::getString(const config_setting_t* setting) const
{
    if (setting == nullptr)
        return std::string();
    if (setting->type != CONFIG_TYPE_STRING)
        fail(setting, "Invalid value, expected string");
    const char* text = g_libConfigLoader.config_setting_get_string(setting);
    return text != nullptr ? std::string(text) : std::string();
}

uint16_t ZOLMAConfig::getPort(const config_setting_t* setting, uint16_t fallback) const
{
    if (setting == nullptr)
        return fallback;
    // The type is checked before reading because auto-conversion is on: a float such as 5450.7
    // would otherwise be cut to an integer and accepted.
    if (!isInteger(setting))
        fail(setting, "Invalid value, expected integer");
    // A 64-bit value beyond the 32-bit range reads as 0 and fails the range.
    int port = g_libConfigLoader.config_setting_get_int(setting);
    if (port < 1 || port > 65535)
        fail(setting, "Invalid value, valid range is 1-65535");
    return static_cast<uint16_t>(port);
}

double ZOLMAConfig::getDataRateMax(const config_setting_t* setting, double fallback) const
{
    if (setting == nullptr)
        return fallback;
    if (!isInteger(setting) && setting->type != CONFIG_TYPE_FLOAT)
        fail(setting, "Invalid value, expected number");
    double value = g_libConfigLoader.config_setting_get_float(setting);
    if (value < 0)
        fail(setting, "Invalid value, value must be positive or stream data rate limit");
    // Zero stands for "not set here" and gives the fallback unscaled, since that is already in
    // final units. A value of 2.5 becomes 250000.
    return value > 0 ? value * kDataRateScale : fallback;
}

bool ZOLMAConfig::getBool(const config_setting_t* setting, bool fallback) const
{
    if (setting == nullptr)
        return fallback;
    if (setting->type != CONFIG_TYPE_BOOL)
        fail(setting, "Invalid value, expected boolean");
    return g_libConfigLoader.config_setting_get_bool(setting) == 1;
}

// A setting that isn't a string fails the load, but a string that doesn't parse is passed over
// quietly in favour of the UUID file. If that gives nothing either, uuid stays as the caller had
// it.
void ZOLMAConfig::getUuid(const config_setting_t* setting, Uuid& uuid) const
{
    if (setting != nullptr) {
        if (setting->type != CONFIG_TYPE_STRING)
            fail(setting, "Invalid value, expected string");
        const char* text = g_libConfigLoader.config_setting_get_string(setting);
        Uuid parsed;
        if (text != nullptr && parsed.fromString(text)) {
            uuid = parsed;
            return;
        }
    }
    readUuidFile(uuid);
}

std::list<ZOLMAConfig::AccessRule> ZOLMAConfig::getAccessRules(const config_setting_t* setting) const
{
    const LibConfigLoader& lib = g_libConfigLoader;
    std::list<AccessRule> rules;
    if (setting == nullptr)
        return rules;
    // libconfig's array is the form in square brackets; a list in parentheses has another type and
    // is refused.
    if (setting->type != CONFIG_TYPE_ARRAY)
        fail(setting, "Invalid value, expected array");
    int count = lib.config_setting_length(setting);
    for (int i = 0; i < count; ++i) {
        const config_setting_t* element = lib.config_setting_get_elem(setting, i);
        if (element == nullptr)
            continue;
        if (element->type != CONFIG_TYPE_STRING)
            fail(element, "Invalid value, expected string");
        const char* text = lib.config_setting_get_string(element);
        if (text == nullptr)
            fail(element, "Unknown error");
        AccessRule rule;
        if (!parseCidr(text, rule))
            fail(element, "Invalid value, expected CIDR notation");
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<uint32_t> ZOLMAConfig::getCombineGroup(const config_setting_t* setting) const
{
    const LibConfigLoader& lib = g_libConfigLoader;
    if (setting->type != CONFIG_TYPE_ARRAY)
        fail(setting, "Invalid value, expected array");
    std::vector<uint32_t> serials;
    int count = lib.config_setting_length(setting);
    for (int i = 0; i < count; ++i) {
        const config_setting_t* element = lib.config_setting_get_elem(setting, i);
        if (element == nullptr)
            continue;
        if (!isInteger(element))
            fail(element, "Invalid value, expected integer");
        // Read as 64 bits because serial numbers use the full unsigned 32-bit range: 3000000000
        // doesn't fit a signed 32-bit int.
        long long serial = lib.config_setting_get_int64(element);
        if (serial < 1 || serial > UINT32_MAX)
            fail(element, "Invalid value, valid range is 1-" + std::to_string(UINT32_MAX));
        serials.push_back(static_cast<uint32_t>(serial));
    }
    return serials;
}

// Callers rely on this never returning and go on to use the value right after the check. The line
// number is read from the setting, so the config must still be alive here.
void ZOLMAConfig::fail(const config_setting_t* setting, const std::string& text) const
{
    throw std::runtime_error(
        formatString("%s:%d %s", fileName_.c_str(), static_cast<int>(setting->line), text.c_str()));
}

bool ZOLMAConfig::parseCidr(const std::string& text, AccessRule& rule)
{
    rule.text = text;

    // The parts between the slashes; a slash at the very end starts none.
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string::npos)
            slash = text.size();
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.size() != 2)
        return false;

    uint32_t network = 0;
    if (!parseIPv4Address(parts[0].c_str(), &network))
        return false;

    // Decimal digits only. An empty prefix ("a.b.c.d//") is refused: read as
    // /0 it would turn a mistyped rule into one that matches every address.
    const std::string& prefix = parts[1];
    if (prefix.empty())
        return false;
    unsigned length = 0;
    for (char c : prefix) {
        if (c < '0' || c > '9')
            return false;
        length = length * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so length never exceeds 329 and a long run of digits can't
        // overflow it. Leading zeros do no harm: "08" is 8.
        if (length > 32)
            return false;
    }

    rule.network = network;
    // A length of 8 shifts by 24 and gives 0xFF000000; 32 shifts by 0 and keeps all bits. Length 0
    // is handled apart because shifting a 32-bit value by 32 is undefined.
    rule.mask = length == 0 ? 0 : ~uint32_t(0) << (32 - length);
    return true;
}

std::string ZOLMAConfig::uuidFilePath()
{
    // Linux has no shell folder that could be missing: /var/lib always
    // stands. An empty ZOLMA_APPDATA_DIR counts as unset.
    const char* dir = std::getenv("ZOLMA_APPDATA_DIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : kDefaultAppDataDir;
    // A directory given with a slash at its end yields a double slash, which Linux treats as one.
    return folder + "/Qorvan/ZOLMA/" + kUuidFileName;
}
