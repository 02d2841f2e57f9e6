#pragma once

#include <cstdint>

// Only for libconfig's types and record layouts (config_t, config_setting_t):
// the program never links libconfig; every call goes through the pointers
// below, looked up at run time.
#include <libconfig.h>

// Loads libconfig at run time and looks up the functions the configuration
// reader calls. Either the library and every function were found, or the
// loader is empty (every member null); it reports nothing itself, the program
// entry turns an empty loader into "Failed loading: libconfig".
class LibConfigLoader {
public:
    static constexpr const char* kDefaultLibrary = "libconfig.so.9";

    explicit LibConfigLoader(const char* libraryName = kDefaultLibrary);
    ~LibConfigLoader();
    LibConfigLoader(const LibConfigLoader&) = delete;
    LibConfigLoader& operator=(const LibConfigLoader&) = delete;

    bool isLoaded() const { return module_ != nullptr; }
    // Throws std::runtime_error "Failed loading: libconfig" when empty.
    void requireLoaded() const;

    // Sets (flag 1) or clears (any other flag) option bits of a configuration
    // object, keeping its other options.
    void setOption(config_t* config, uint32_t options, int flag) const;

    // Named after the libconfig functions they point to; null when empty.
    decltype(&::config_init) config_init = nullptr;
    decltype(&::config_destroy) config_destroy = nullptr;
    decltype(&::config_read_file) config_read_file = nullptr;
    decltype(&::config_set_options) config_set_options = nullptr;
    decltype(&::config_get_options) config_get_options = nullptr;
    decltype(&::config_lookup) config_lookup = nullptr;
    decltype(&::config_setting_length) config_setting_length = nullptr;
    decltype(&::config_setting_get_elem) config_setting_get_elem = nullptr;
    decltype(&::config_setting_get_member) config_setting_get_member = nullptr;
    decltype(&::config_setting_get_int) config_setting_get_int = nullptr;
    decltype(&::config_setting_get_int64) config_setting_get_int64 = nullptr;
    decltype(&::config_setting_get_float) config_setting_get_float = nullptr;
    decltype(&::config_setting_get_bool) config_setting_get_bool = nullptr;
    decltype(&::config_setting_get_string) config_setting_get_string = nullptr;

private:
    bool lookUpFunctions();
    void clear();

    void* module_ = nullptr;
};

// The process-wide loader, filled by static initialisation before main runs
// and unloaded at exit. The configuration reader calls libconfig through it.
extern LibConfigLoader g_libConfigLoader;
