#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

// A queue of items with a key each (a peer address), taken one key at a time
// in turn: each key's items in the order they came, the keys in the order
// they came to have items. However many items one key has queued, an item
// of another waits for at most one item of each key queued before it, not
// for all of them. Not thread-safe: its owner locks.
//
// Invariant: a key has an entry exactly while it has items, and is then in
// the turns once.
template <typename Item>
class TurnQueue {
public:
    bool empty() const { return m_turns.empty(); }

    // Throws std::bad_alloc like the containers; nothing is queued then.
    void push(uint32_t key, Item item)
    {
        auto queue = m_queues.find(key);
        if (queue != m_queues.end()) {
            queue->second.push_back(std::move(item));
            return;
        }
        // The key's turn is made first, so that queuing it cannot fail once
        // the item is in.
        std::list<uint32_t> turn{key};
        queue = m_queues.try_emplace(key).first;
        try {
            queue->second.push_back(std::move(item));
        } catch (...) {
            m_queues.erase(queue);
            throw;
        }
        m_turns.splice(m_turns.end(), turn);
    }

    // Up to count items (a small batch: room for count is made first), one
    // of each key in turn; a key with more left comes again after the others
    // that wait. Nothing is lost when it throws.
    std::vector<Item> take(size_t count)
    {
        std::vector<Item> taken;
        taken.reserve(count);
        while (taken.size() < count && !m_turns.empty()) {
            const auto queue = m_queues.find(m_turns.front());
            taken.push_back(std::move(queue->second.front()));
            queue->second.pop_front();
            if (!queue->second.empty()) {
                m_turns.splice(m_turns.end(), m_turns, m_turns.begin());
                continue;
            }
            m_queues.erase(queue);
            m_turns.pop_front();
        }
        return taken;
    }

private:
    std::unordered_map<uint32_t, std::deque<Item>> m_queues;
    // The keys with items, the next to take first.
    std::list<uint32_t> m_turns;
};
