/*
 * Numbers clients from 1 through entries that go from Free to Listed in add, to Retired in retire
 * and back to Free in remove, which frees a listed number directly too.
 */
#include "server/ClientTable.h"

#include <algorithm>

uint32_t ClientTable::add(ZOLMAClient* client)
{
    auto free = std::find_if(m_entries.begin(), m_entries.end(),
                             [](const Entry& entry) { return entry.state == State::Free; });
    if (free == m_entries.end())
        free = m_entries.insert(free, Entry{});
    *free = {State::Listed, client};
    // With only numbers 1 and 3 taken, index 1 is free and gives number 2.
    return uint32_t(free - m_entries.begin()) + 1;
}

ZOLMAClient* ClientTable::retire(uint32_t number)
{
    Entry* listed = entry(number);
    if (!listed || listed->state != State::Listed)
        return nullptr;
    ZOLMAClient* client = listed->client;
    *listed = {State::Retired, nullptr};
    return client;
}

void ClientTable::remove(uint32_t number)
{
    if (Entry* taken = entry(number))
        *taken = {};
}

std::vector<ZOLMAClient*> ClientTable::listed() const
{
    std::vector<ZOLMAClient*> clients;
    clients.reserve(m_entries.size());
    forEachListed([&](ZOLMAClient* client) { clients.push_back(client); });
    return clients;
}

ClientTable::Entry* ClientTable::entry(uint32_t number)
{
    // 0 is ruled out first, since 0 - 1 would wrap round. The pointer holds until add grows the
    // vector.
    return number >= 1 && number <= m_entries.size() ? &m_entries[number - 1] : nullptr;
}
