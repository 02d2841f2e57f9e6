#pragma once

#include <cstdint>

// The stored settings of one trigger input of a device; zero until a client
// stores others. kind is a bit number: the library's 64-bit kind mask is
// 1 << (kind mod 64), and a negative kind means no kind (mask 0).
struct TriggerInputSetting {
    bool enabled = false;
    int8_t kind = 0;
};
