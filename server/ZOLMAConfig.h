#pragma once

#include <cfloat>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/Uuid.h"
#include "server/LibConfigLoader.h"

// The server's configuration, read from a file in libconfig syntax into one
// settings record that every thread of the server shares. Readers take
// sharedLock() and use what they read only while they hold it; load() builds
// a complete new record without the lock and swaps it in under the exclusive
// lock, so a reader sees the old record or the new one, never a mixture. A
// failed load leaves the record in force untouched.
class ZOLMAConfig {
public:
    static constexpr uint16_t kDefaultPort = 5450;
    static constexpr double kNoDataRateLimit = DBL_MAX;
    // Values of "dataratemax" in the file are in units of this many.
    static constexpr double kDataRateScale = 100000.0;

    // One allow or deny rule in CIDR notation; addresses in host byte order.
    struct AccessRule {
        std::string text; // as written in the file; only for log lines
        uint32_t network = 0;
        uint32_t mask = 0; // the prefix length's highest bits set
    };

    // The settings of one listening address: the global ones, or one entry of
    // "server.interfaces".
    struct InterfaceSettings {
        std::string name;
        uint16_t port = kDefaultPort;
        double dataRateMax = kNoDataRateLimit;
        bool discovery = true;
        std::list<AccessRule> allow;
        std::list<AccessRule> deny;
    };

    // The complete settings record.
    struct ConfigData {
        ConfigData() { global.name = "Global"; }

        InterfaceSettings global;
        std::map<uint32_t, InterfaceSettings> interfaces; // by IPv4 address, host byte order
        std::string name;
        std::string description;
        Uuid uuid;
        std::list<std::vector<uint32_t>> combine; // groups of serial numbers
        bool singleDevice = false;
    };

    // Builds the defaults, takes the UUID from the UUID file or makes a new
    // one, then loads the file; without a file name the defaults stay.
    // Throws what load() throws.
    explicit ZOLMAConfig(const std::string& fileName);
    ~ZOLMAConfig();
    ZOLMAConfig(const ZOLMAConfig&) = delete;
    ZOLMAConfig& operator=(const ZOLMAConfig&) = delete;

    // Reads the file into a new record and swaps it in; returns at once
    // without a file name. Every error is logged at level error and thrown on
    // as std::runtime_error "file:line text"; the record in force stays.
    // Loads run on one thread at a time.
    void load();

    // The shared lock every reader holds while it reads the record.
    std::shared_lock<std::shared_mutex> sharedLock() const { return std::shared_lock(lock_); }
    // The record in force; only while holding sharedLock().
    const ConfigData& data() const { return *current_; }
    // The entry of the interfaces whose address is localAddress (host byte
    // order), else the global settings; only while holding sharedLock().
    const InterfaceSettings& interfaceSettings(uint32_t localAddress) const;

    // "a.b.c.d/n" into rule: an address as parseIPv4Address takes it, a slash
    // and a prefix length of decimal digits up to 32 (the text is stored even
    // on failure).
    static bool parseCidr(const std::string& text, AccessRule& rule);
    // Where the server's UUID may be kept: the common application data
    // folder (/var/lib, or $ZOLMA_APPDATA_DIR when set), then Qorvan/ZOLMA/uuid.
    static std::string uuidFilePath();

private:
    std::unique_ptr<ConfigData> read(config_t& config) const;
    void readInterface(const config_setting_t* element, ConfigData& data) const;
    void checkDiscovery(InterfaceSettings& settings, const config_setting_t* discovery) const;

    // Value readers: each takes the setting or null when the key is absent.
    std::string getStringOrHostName(const config_setting_t* setting) const;
    std::string getString(const config_setting_t* setting) const;
    uint16_t getPort(const config_setting_t* setting, uint16_t fallback) const;
    double getDataRateMax(const config_setting_t* setting, double fallback) const;
    bool getBool(const config_setting_t* setting, bool fallback) const;
    void getUuid(const config_setting_t* setting, Uuid& uuid) const;
    std::list<AccessRule> getAccessRules(const config_setting_t* setting) const;
    std::vector<uint32_t> getCombineGroup(const config_setting_t* setting) const;

    [[noreturn]] void fail(const config_setting_t* setting, const std::string& text) const;

    // A copy, so that the object never depends on the caller's string.
    const std::string fileName_;
    mutable std::shared_mutex lock_;
    std::unique_ptr<ConfigData> current_; // never null
};
