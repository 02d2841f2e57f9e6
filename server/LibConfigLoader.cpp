/*
 * Opens libconfig with dlopen and fills a table of function pointers from it, all or nothing. The
 * constructor does the whole load and keeps a failure silent, leaving the module pointer null;
 * requireLoaded turns that state into an exception. Calls through the pointers are valid only
 * while the loader is loaded.
 */
#include "server/LibConfigLoader.h"

#include <dlfcn.h>

#include <stdexcept>

LibConfigLoader g_libConfigLoader;

namespace {

// Points slot at the exported function name; false when the library lacks it.
template <typename Function>
bool lookUp(void* module, const char* name, Function& slot)
{
    // The slot is written only on success, so a missing name leaves it null.
    void* symbol = dlsym(module, name);
    if (symbol == nullptr)
        return false;
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

} // namespace

LibConfigLoader::LibConfigLoader(const char* libraryName)
{
    // RTLD_NOW resolves the library's undefined symbols here, so a library that cannot be fully
    // bound fails at load and not at a later call.
    module_ = dlopen(libraryName, RTLD_NOW);
    if (module_ == nullptr)
        return;
    if (!lookUpFunctions()) {
        dlclose(module_);
        // The names found before the missing one already point into the library just closed.
        // Nulling the module pointer also keeps the destructor from closing it a second time.
        clear();
    }
}

LibConfigLoader::~LibConfigLoader()
{
    if (module_ != nullptr)
        dlclose(module_);
}

bool LibConfigLoader::lookUpFunctions()
{
    // In this order; the first missing name ends the search.
    return lookUp(module_, "config_init", config_init) &&
           lookUp(module_, "config_destroy", config_destroy) &&
           lookUp(module_, "config_read_file", config_read_file) &&
           lookUp(module_, "config_set_options", config_set_options) &&
           lookUp(module_, "config_get_options", config_get_options) &&
           lookUp(module_, "config_lookup", config_lookup) &&
           lookUp(module_, "config_setting_length", config_setting_length) &&
           lookUp(module_, "config_setting_get_elem", config_setting_get_elem) &&
           lookUp(module_, "config_setting_get_member", config_setting_get_member) &&
           lookUp(module_, "config_setting_get_int", config_setting_get_int) &&
           lookUp(module_, "config_setting_get_int64", config_setting_get_int64) &&
           lookUp(module_, "config_setting_get_float", config_setting_get_float) &&
           lookUp(module_, "config_setting_get_bool", config_setting_get_bool) &&
           lookUp(module_, "config_setting_get_string", config_setting_get_string);
}

void LibConfigLoader::clear()
{
    module_ = nullptr;
    config_init = nullptr;
    config_destroy = nullptr;
    config_read_file = nullptr;
    config_set_options = nullptr;
    config_get_options = nullptr;
    config_lookup = nullptr;
    config_setting_length = nullptr;
    config_setting_get_elem = nullptr;
    config_setting_get_member = nullptr;
    config_setting_get_int = nullptr;
    config_setting_get_int64 = nullptr;
    config_setting_get_float = nullptr;
    config_setting_get_bool = nullptr;
    config_setting_get_string = nullptr;
}

void LibConfigLoader::requireLoaded() const
{
    if (!isLoaded())
        throw std::runtime_error("Failed loading: libconfig");
}

void LibConfigLoader::setOption(config_t* config, uint32_t options, int flag) const
{
    // config_set_options replaces the whole set of options, so the current bits are read and
    // changed first. With current bits 0x05 and options 0x04, flag 0 writes 0x01, and flag 1
    // leaves 0x05.
    int current = config_get_options(config);
    if (flag == 1)
        current |= static_cast<int>(options);
    else
        current &= ~static_cast<int>(options);
    config_set_options(config, current);
}
