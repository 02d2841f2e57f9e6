/*
 * Checks that a LibConfigLoader is either complete or empty: with the library found, every listed
 * function pointer is set, and after a failed load every one is null and requireLoaded throws. The
 * process-wide g_libConfigLoader serves as the complete case, while loaders built on unsuitable
 * library names serve as the empty ones. One test walks the dynamic sections of the objects in the
 * process to look for a link-time dependency on libconfig. The last test uses the loaded functions
 * on a real config_t to check how setOption changes single option bits.
 */
#include "server/LibConfigLoader.h"

#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The pointers have different signatures, so they are cast to one type that a single loop can
// compare with null. A loader function left out of this list goes unchecked by the tests that use
// it.
std::vector<const void*> functionPointers(const LibConfigLoader& loader)
{
    return {
        reinterpret_cast<const void*>(loader.config_init),
        reinterpret_cast<const void*>(loader.config_destroy),
        reinterpret_cast<const void*>(loader.config_read_file),
        reinterpret_cast<const void*>(loader.config_set_options),
        reinterpret_cast<const void*>(loader.config_get_options),
        reinterpret_cast<const void*>(loader.config_lookup),
        reinterpret_cast<const void*>(loader.config_setting_length),
        reinterpret_cast<const void*>(loader.config_setting_get_elem),
        reinterpret_cast<const void*>(loader.config_setting_get_member),
        reinterpret_cast<const void*>(loader.config_setting_get_int),
        reinterpret_cast<const void*>(loader.config_setting_get_int64),
        reinterpret_cast<const void*>(loader.config_setting_get_float),
        reinterpret_cast<const void*>(loader.config_setting_get_bool),
        reinterpret_cast<const void*>(loader.config_setting_get_string),
    };
}

void expectEmpty(const LibConfigLoader& loader)
{
    EXPECT_FALSE(loader.isLoaded());
    for (const void* function : functionPointers(loader))
        EXPECT_EQ(function, nullptr);
    // The try block is used because the message is compared as well as the type. An exception of
    // another type leaves this function and fails the test.
    try {
        loader.requireLoaded();
        ADD_FAILURE() << "an empty loader must not pass";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed loading: libconfig");
    }
}

// The DT_NEEDED entries of every object loaded into this process.
int collectNeeded(dl_phdr_info* info, size_t, void* context)
{
    auto* needed = static_cast<std::vector<std::string>*>(context);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_DYNAMIC)
            continue;
        auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
        // A DT_NEEDED value is an offset into the string table, and the table's entry may come
        // after it. The first pass therefore finds the table and the second reads the names.
        const char* strings = nullptr;
        for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_STRTAB)
                strings = reinterpret_cast<const char*>(entry->d_un.d_ptr);
        }
        if (strings == nullptr)
            continue;
        // Some objects (the vDSO) keep their dynamic entries unrelocated.
        if (reinterpret_cast<ElfW(Addr)>(strings) < info->dlpi_addr)
            strings += info->dlpi_addr;
        for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_NEEDED)
                needed->push_back(strings + entry->d_un.d_val);
        }
    }
    // A value other than zero would end dl_iterate_phdr before it reached the remaining objects.
    return 0;
}

} // namespace

TEST(LibConfigLoaderTest, ProcessWideLoaderFoundLibraryAndEveryFunction)
{
    ASSERT_TRUE(g_libConfigLoader.isLoaded());
    for (const void* function : functionPointers(g_libConfigLoader))
        EXPECT_NE(function, nullptr);
    EXPECT_NO_THROW(g_libConfigLoader.requireLoaded());
}

TEST(LibConfigLoaderTest, MissingLibraryLeavesLoaderEmpty)
{
    LibConfigLoader loader("libconfig-does-not-exist.so.9");
    expectEmpty(loader);
}

TEST(LibConfigLoaderTest, LibraryWithoutTheFunctionsLeavesLoaderEmpty)
{
    // Loads, but exports none of the names: the library is unloaded again.
    LibConfigLoader loader("libm.so.6");
    expectEmpty(loader);
}

TEST(LibConfigLoaderTest, NothingLinksLibconfigAtBuildTime)
{
    // Only a run-time load may bring libconfig in; a build-time link would
    // make a missing library stop the program before main could report it.
    std::vector<std::string> needed;
    dl_iterate_phdr(collectNeeded, &needed);
    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed)
        EXPECT_EQ(name.find("libconfig"), std::string::npos) << name;
}

TEST(LibConfigLoaderTest, SetOptionSetsAndClearsOnlyTheGivenBits)
{
    const LibConfigLoader& lib = g_libConfigLoader;
    config_t config;
    lib.config_init(&config);
    // This gives the options a known value, so the comparisons below can test the whole word and
    // notice any other bit that changes.
    lib.config_set_options(&config, CONFIG_OPTION_SEMICOLON_SEPARATORS);

    lib.setOption(&config, CONFIG_OPTION_AUTOCONVERT, 1);
    EXPECT_EQ(lib.config_get_options(&config), CONFIG_OPTION_SEMICOLON_SEPARATORS | CONFIG_OPTION_AUTOCONVERT);
    lib.setOption(&config, CONFIG_OPTION_AUTOCONVERT, 1);
    EXPECT_EQ(lib.config_get_options(&config), CONFIG_OPTION_SEMICOLON_SEPARATORS | CONFIG_OPTION_AUTOCONVERT);
    lib.setOption(&config, CONFIG_OPTION_SEMICOLON_SEPARATORS, 0);
    EXPECT_EQ(lib.config_get_options(&config), CONFIG_OPTION_AUTOCONVERT);
    lib.setOption(&config, CONFIG_OPTION_AUTOCONVERT, 2); // any flag but 1 clears
    EXPECT_EQ(lib.config_get_options(&config), 0);

    lib.config_destroy(&config);
}
