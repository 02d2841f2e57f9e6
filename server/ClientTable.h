#pragma once

#include <cstdint>
#include <vector>

class ZOLMAClient;

// The server's clients by number: the client with number n sits at index
// n - 1, a null entry is a free number. A new client takes the lowest free
// number; the table never shrinks. Used on the server's loop thread only.
class ClientTable {
public:
    // Stores the client at the first free entry, or appends it; its number.
    uint32_t add(ZOLMAClient* client);
    // Frees the number; nothing for 0 or a number beyond the table.
    void remove(uint32_t number);

    // The entries in order of number, null for free numbers.
    const std::vector<ZOLMAClient*>& entries() const { return m_entries; }

private:
    std::vector<ZOLMAClient*> m_entries;
};
