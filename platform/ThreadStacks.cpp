#include "platform/ThreadStacks.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/Log.h"
#include "platform/Pages.h"

size_t ThreadStacks::stackBytes()
{
    static const size_t bytes = [] {
        size_t size = 0;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        return Pages::roundedUp(size);
    }();
    return bytes;
}

size_t ThreadStacks::Stack::size() const
{
    return m_base ? instance().m_usableBytes : 0;
}

void ThreadStacks::Stack::release() noexcept
{
    if (m_base)
        instance().keep(std::exchange(m_base, nullptr));
}

ThreadStacks& ThreadStacks::instance()
{
    // Never destroyed: threads may still end while the process exits.
    static ThreadStacks* stacks = new ThreadStacks;
    return *stacks;
}

void ThreadStacks::enable(size_t count)
{
    ThreadStacks& stacks = instance();
    std::lock_guard<std::mutex> lock(stacks.m_mutex);
    if (stacks.m_slotBytes != 0)
        return;
    // Room for every stack first, so that neither giving one back nor the
    // mapper allocates; without it the pool stays off.
    try {
        stacks.m_returned.reserve(count);
        stacks.m_kept.reserve(count);
        stacks.m_releasing.reserve(count);
    } catch (const std::bad_alloc&) {
        return;
    }
    stacks.m_usableBytes = stackBytes();
    stacks.m_slotBytes = Pages::roundedUp(guardBytes) + stacks.m_usableBytes;
    stacks.m_count = count;
}

ThreadStacks::Stack ThreadStacks::take()
{
    ThreadStacks& stacks = instance();
    std::unique_lock<std::mutex> lock(stacks.m_mutex);
    if (stacks.m_returned.empty() && stacks.m_kept.empty() && stacks.m_mapped < stacks.m_count) {
        const int error = stacks.mapChunk(lock, stacks.chunkSlots());
        if (error != 0 && !std::exchange(stacks.m_failureTold, true)) {
            lock.unlock();
            logPrintf(LogLevelWarning, "Thread stacks could not be reserved: %s; threads take stacks of their own",
                      std::strerror(error));
            return {};
        }
    }
    std::vector<void*>& from = stacks.m_returned.empty() ? stacks.m_kept : stacks.m_returned;
    if (from.empty())
        return {};
    void* base = from.back();
    from.pop_back();
    ++stacks.m_takes;
    stacks.startMapper();
    if (stacks.mapAheadWanted())
        stacks.m_changed.notify_all();
    return Stack(base);
}

// Those whose pages are being released are on their way back.
size_t ThreadStacks::waiting() const
{
    return m_returned.size() + m_kept.size() + m_releasing.size();
}

bool ThreadStacks::mapAheadWanted() const
{
    return m_mapped < m_count && waiting() < chunkSlots() && m_aheadFailedAt != m_takes;
}

void ThreadStacks::startMapper() noexcept
{
    if (m_mapper != Mapper::NotStarted)
        return;
    m_mapper = Mapper::Failed;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    // The C library's default stack, below a guard as large as the kept
    // stacks' own.
    int error = pthread_attr_setguardsize(&attributes, guardBytes);
    if (error == 0)
        error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, mapperEntry, this);
    if (error == 0)
        m_mapper = Mapper::Running;
    pthread_attr_destroy(&attributes);
}

void* ThreadStacks::mapperEntry(void*) noexcept
{
    instance().mapAhead();
    return nullptr;
}

// Runs until the process ends; a chunk that cannot be mapped is tried again
// at the next take, and told by a take that finds none kept.
void ThreadStacks::mapAhead()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_returned.empty() || mapAheadWanted(); });
        if (!m_returned.empty())
            releaseReturnedPages(lock);
        if (mapAheadWanted() && mapChunk(lock, chunkSlots()) != 0)
            m_aheadFailedAt = m_takes;
    }
}

// Their threads have been joined: nothing runs on them. What the next
// thread's start writes again (the top) stays, the rest reads zero when it
// is touched again. The stacks given back longest ago go first, a few at a
// time, so that those given back last stay to be taken meanwhile.
void ThreadStacks::releaseReturnedPages(std::unique_lock<std::mutex>& lock)
{
    const auto batch = m_returned.begin() + std::ptrdiff_t(std::min(m_returned.size(), releasedAtOnce));
    m_releasing.assign(m_returned.begin(), batch);
    m_returned.erase(m_returned.begin(), batch);
    lock.unlock();
    const size_t released = m_usableBytes - std::min(m_usableBytes, Pages::roundedUp(keptTopBytes));
    for (void* base : m_releasing)
        madvise(base, released, MADV_DONTNEED);
    lock.lock();
    m_kept.insert(m_kept.end(), m_releasing.begin(), m_releasing.end());
    m_releasing.clear();
}

size_t ThreadStacks::chunkSlots() const
{
    return std::min(m_count - m_mapped, std::clamp(m_mapped / 4, stacksPerChunk, maxChunk));
}

int ThreadStacks::mapChunk(std::unique_lock<std::mutex>& lock, size_t slots)
{
    m_mapped += slots;
    lock.unlock();
    char* chunk = mapGuarded(slots);
    const int error = chunk ? 0 : errno;
    lock.lock();
    if (!chunk) {
        m_mapped -= slots;
        return error;
    }
    // Highest first, below what is kept: of these the lowest is taken
    // first, then the one above it. Within the room reserved, so that
    // nothing is allocated.
    const size_t below = m_slotBytes - m_usableBytes;
    const auto fresh = m_kept.insert(m_kept.begin(), slots, nullptr);
    for (size_t i = 0; i < slots; ++i)
        fresh[std::ptrdiff_t(i)] = chunk + (slots - 1 - i) * m_slotBytes + below;
    m_failureTold = false;
    return 0;
}

// Address space only: nothing is committed until a stack's pages are first
// touched. Null, with errno set, when the chunk or one of its guards cannot
// be had; nothing stays mapped then.
char* ThreadStacks::mapGuarded(size_t slots) const
{
    const size_t bytes = slots * m_slotBytes;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                        -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char* chunk = static_cast<char*>(mapped);
    for (size_t slot = 0; slot < slots; ++slot) {
        if (!guard(chunk + slot * m_slotBytes, m_slotBytes - m_usableBytes)) {
            const int error = errno;
            munmap(chunk, bytes);
            errno = error;
            return nullptr;
        }
    }
    return chunk;
}

// A guard region where the kernel has them (no mapping of its own each, so
// thousands of them leave the count of mappings alone), else pages without
// access.
bool ThreadStacks::guard(char* start, size_t bytes)
{
#ifndef MADV_GUARD_INSTALL
    constexpr int MADV_GUARD_INSTALL = 102;
#endif
    return madvise(start, bytes, MADV_GUARD_INSTALL) == 0 || mprotect(start, bytes, PROT_NONE) == 0;
}

void ThreadStacks::keep(void* base) noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_returned.push_back(base);
    m_changed.notify_all();
}
