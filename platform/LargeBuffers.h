#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Message buffers of 64 KiB and more, each an anonymous mapping of its own, so
// that what is freed goes back to the system instead of staying in the C
// library's arenas. Mapping and unmapping are costly (every fresh page faults
// in), so a freed buffer is kept for reuse while the cache holds no more than
// its bound; beyond that the oldest kept ones are unmapped. Every buffer has
// the capacity that capacityFor tells for the size asked, a kept one too, so
// that what its owner counts is what it holds. Buffers are taken on one
// thread and given back on another: every operation holds a mutex, which is
// cheap beside the 64 KiB a buffer is at least.
class LargeBuffers {
public:
    // Buffers below this come from malloc.
    static constexpr size_t smallest = 64 * 1024;
    // Enough for the records and replies a stream or a block transfer has in
    // flight at once, so that they reuse their buffers, and small beside the
    // server's receive budget, which is what the cache keeps above it.
    static constexpr size_t defaultBound = 32 * 1024 * 1024;

    struct Block {
        uint8_t* data = nullptr;
        size_t capacity = 0;
    };

    explicit LargeBuffers(size_t bound);
    ~LargeBuffers();
    LargeBuffers(const LargeBuffers&) = delete;
    LargeBuffers& operator=(const LargeBuffers&) = delete;

    // The process's cache, for message buffers.
    static LargeBuffers& shared();

    // A message buffer of any size: one below the large size from malloc,
    // a large one from the shared cache. Under AddressSanitizer every buffer
    // comes from malloc, so that its checks cover the large ones too.
    // std::bad_alloc when none can be had.
    static Block takeBuffer(size_t size, bool zeroed);
    static void giveBuffer(Block block);
    // Whether a buffer of that capacity came from the shared cache.
    static bool isCached(size_t capacity);
    // The capacity of the buffer that takeBuffer gives for a size: the size
    // itself from malloc (whose rounding its callers count apart), whole
    // pages from the cache.
    static size_t capacityFor(size_t size);

    // size bytes in whole pages, zero when zeroed is asked; std::bad_alloc
    // when no buffer can be had.
    Block take(size_t size, bool zeroed);
    void give(Block block);
    // A block of size bytes in whole pages (or the given one when it holds
    // them) that begins with the bytes of the given one, which is then no
    // longer the caller's. std::bad_alloc when it
    // cannot grow; the given block is then as it was.
    Block grow(Block block, size_t size);

    size_t cachedBytes() const;

private:
    Block takeCached(size_t size);
    static Block map(size_t size);
    static void unmap(const std::vector<Block>& blocks);

    const size_t m_bound;
    mutable std::mutex m_mutex;
    std::vector<Block> m_cached; // the oldest first
    size_t m_cachedBytes = 0;
};
