/*
 * Counts admissions per address and in total under one lock; each granted admit() is to be matched
 * by one release(), which AddressSlot does on destruction.
 */
#include "server/limits/AddressCounter.h"

#include <algorithm>

AddressCounter::AddressCounter(uint32_t perPeer, uint32_t total)
    : m_perPeer(std::min(perPeer, total))
    , m_total(total)
{
}

CapDecision AddressCounter::admit(uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = m_held.find(address);
    // Looked up without inserting, so a refused address leaves no entry behind.
    if (kept != m_held.end() && kept->second >= m_perPeer)
        return CapDecision::PeerCapReached;
    if (m_allHeld >= m_total)
        return CapDecision::AllCapReached;
    ++m_held[address];
    ++m_allHeld;
    return CapDecision::Granted;
}

void AddressCounter::release(uint32_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = m_held.find(address);
    if (kept == m_held.end())
        return;
    if (--kept->second == 0)
        m_held.erase(kept);
    --m_allHeld;
}
