#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZOLMAClient;

// The server's clients by number: the client with number n sits at index
// n - 1. A new client takes the lowest free number; the table never shrinks.
// A client that has ended leaves the list while it is taken down elsewhere,
// and its number stays taken until the client is deleted and removes it.
// Used on the server's loop thread only.
class ClientTable {
public:
    // Stores the client at the first free entry, or appends it; its number.
    uint32_t add(ZOLMAClient* client);
    // Takes the listed client of the number out of the list, the number
    // still taken; the client. Null when the number has no listed client.
    ZOLMAClient* retire(uint32_t number);
    // Frees the number, listed or retired; nothing for 0 or a number beyond
    // the table.
    void remove(uint32_t number);

    // The listed clients in order of number, null for free and retired
    // numbers.
    std::vector<ZOLMAClient*> listed() const;
    // Calls visit with each entry of listed(), without a copy of the list:
    // the loop goes through the clients for every device event and every
    // ended client, and a copy of a few thousand entries each time would
    // grow and shrink the loop's heap under load. visit may retire and
    // remove numbers, not add them.
    template <typename Visit>
    void forEachListed(Visit visit) const
    {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            visit(m_entries[i].client);
    }

private:
    enum class State { Free, Listed, Retired };
    struct Entry {
        State state = State::Free;
        ZOLMAClient* client = nullptr; // Listed only
    };

    Entry* entry(uint32_t number);

    std::vector<Entry> m_entries;
};
