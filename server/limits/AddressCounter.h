#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/limits/AddressHold.h"
#include "server/limits/CapDecision.h"

// How many of something each peer address holds, and all of them together,
// each under a cap. Only addresses that hold something are kept.
//
// Shared by the threads that admit and release, so every operation takes the
// lock.
class AddressCounter {
public:
    // The per-address cap is at most the total.
    AddressCounter(uint32_t perPeer, uint32_t total);

    uint32_t perPeer() const { return m_perPeer; }
    uint32_t total() const { return m_total; }

    CapDecision admit(uint32_t address);
    // Gives back one that was admitted.
    void release(uint32_t address);

private:
    const uint32_t m_perPeer;
    const uint32_t m_total;
    std::mutex m_mutex;
    std::unordered_map<uint32_t, uint32_t> m_held;
    uint32_t m_allHeld = 0;
};

// One admission of an AddressCounter.
using AddressSlot = AddressHold<AddressCounter>;
