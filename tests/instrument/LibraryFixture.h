#ifndef ZOLMA_TESTS_INSTRUMENT_LIBRARYFIXTURE_H
#define ZOLMA_TESTS_INSTRUMENT_LIBRARYFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "instrument/libqorvan.h"
#include "simulator/SimCommand.h"
#include "tests/instrument/LibraryProbe.h"

// Runs each test against a freshly started simulated library.
class LibraryTest : public ::testing::Test {
protected:
    // The key that opens the simulated instruments with authentication method bit 2.
    static constexpr const char* simKey = "QORVAN-SIM";
    static constexpr uint32_t simKeyLength = 10;
    static constexpr uint64_t keyMethod = 4;

    void SetUp() override
    {
        LibraryProbe::reset();
        LibInit();
    }

    void TearDown() override
    {
        SimCommand("clear");
        LibExit();
        LibraryProbe::reset();
    }

    // Runs one control command of the simulated library.
    static void simulate(const std::string& command) { ASSERT_EQ(0, SimCommand(command.c_str())) << command; }

    static const uint8_t* key() { return reinterpret_cast<const uint8_t*>(simKey); }

    // Whether the listed instrument can be opened as these types now.
    static bool canOpen(uint32_t serialNumber, uint32_t deviceTypes)
    {
        return LstDevCanOpen(QV_IDKIND_SERIAL, serialNumber, deviceTypes);
    }
};

#endif
