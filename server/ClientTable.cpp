#include "server/ClientTable.h"

#include <algorithm>

uint32_t ClientTable::add(ZOLMAClient* client)
{
    auto entry = std::find(m_entries.begin(), m_entries.end(), nullptr);
    if (entry == m_entries.end())
        entry = m_entries.insert(entry, client);
    else
        *entry = client;
    return uint32_t(entry - m_entries.begin()) + 1;
}

void ClientTable::remove(uint32_t number)
{
    if (number >= 1 && number <= m_entries.size())
        m_entries[number - 1] = nullptr;
}
