#pragma once

#include <cstdint>

// The stored settings of one trigger output of a device; zero until a client
// stores others. event is a bit number: the library's 64-bit event mask is
// 1 << (event mod 64), and a negative event means no event (mask 0).
struct TriggerOutputSetting {
    bool enabled = false;
    int8_t event = 0;
};
