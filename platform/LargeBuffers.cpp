#include "platform/LargeBuffers.h"

#include "platform/Pages.h"
#include "platform/Sanitizers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Under the address sanitizer every buffer comes from malloc, so that its
// checks cover the large ones too.
constexpr size_t cachedFrom = Sanitizers::address ? SIZE_MAX : LargeBuffers::smallest;

} // namespace

LargeBuffers::LargeBuffers(size_t bound)
    : m_bound(bound)
{
}

LargeBuffers::~LargeBuffers()
{
    unmap(m_cached);
}

// Never destroyed: messages may still be freed by threads that outlive the
// static objects at exit.
LargeBuffers& LargeBuffers::shared()
{
    static LargeBuffers* const buffers = new LargeBuffers(defaultBound);
    return *buffers;
}

bool LargeBuffers::isCached(size_t capacity)
{
    return capacity >= cachedFrom;
}

size_t LargeBuffers::capacityFor(size_t size)
{
    return isCached(size) ? Pages::roundedUp(size) : size;
}

LargeBuffers::Block LargeBuffers::takeBuffer(size_t size, bool zeroed)
{
    if (isCached(size))
        return shared().take(size, zeroed);
    void* buffer = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (buffer == nullptr)
        throw std::bad_alloc();
    return {static_cast<uint8_t*>(buffer), size};
}

void LargeBuffers::giveBuffer(Block block)
{
    if (isCached(block.capacity))
        shared().give(block);
    else
        std::free(block.data);
}

LargeBuffers::Block LargeBuffers::take(size_t size, bool zeroed)
{
    Block block = takeCached(size);
    if (block.data == nullptr)
        return map(size); // fresh pages are zero
    if (zeroed)
        std::memset(block.data, 0, size);
    return block;
}

void LargeBuffers::give(Block block)
{
    std::vector<Block> unmapped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (block.capacity > m_bound) {
            unmapped.push_back(block);
        } else {
            m_cached.push_back(block);
            m_cachedBytes += block.capacity;
            auto oldest = m_cached.begin();
            for (; m_cachedBytes > m_bound; ++oldest)
                m_cachedBytes -= oldest->capacity;
            unmapped.assign(m_cached.begin(), oldest);
            m_cached.erase(m_cached.begin(), oldest);
        }
    }
    // Outside the lock: unmapping takes long and other threads take and give.
    unmap(unmapped);
}

// The mapping moves with its pages (mremap): no byte is copied and no page
// of what has come faults in again, which for a receive room of hundreds of
// MiB that grows by doubling is most of what receiving it costs. The thread
// sanitizer does not see such a move and would take the next mapping at the
// old address for the same memory, so under it the bytes are copied into a
// kept buffer or a new mapping instead.
LargeBuffers::Block LargeBuffers::grow(Block block, size_t size)
{
    if (size <= block.capacity)
        return block;
    if constexpr (Sanitizers::thread) {
        Block grown = takeCached(size);
        if (grown.data == nullptr)
            grown = map(size);
        std::memcpy(grown.data, block.data, block.capacity);
        give(block);
        return grown;
    }
    const size_t capacity = Pages::roundedUp(size);
    void* moved = mremap(block.data, block.capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    return {static_cast<uint8_t*>(moved), capacity};
}

size_t LargeBuffers::cachedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cachedBytes;
}

// The most recently kept buffer of the capacity that size asks for: a larger
// one would hold memory that the message does not use and its owner does not
// count.
LargeBuffers::Block LargeBuffers::takeCached(size_t size)
{
    const size_t capacity = Pages::roundedUp(size);
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = std::find_if(m_cached.rbegin(), m_cached.rend(),
                                   [capacity](const Block& block) { return block.capacity == capacity; });
    if (kept == m_cached.rend())
        return {};
    const Block block = *kept;
    m_cached.erase(std::next(kept).base());
    m_cachedBytes -= block.capacity;
    return block;
}

LargeBuffers::Block LargeBuffers::map(size_t size)
{
    const size_t capacity = Pages::roundedUp(size);
    void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return {static_cast<uint8_t*>(data), capacity};
}

void LargeBuffers::unmap(const std::vector<Block>& blocks)
{
    for (const Block& block : blocks)
        munmap(block.data, block.capacity);
}
