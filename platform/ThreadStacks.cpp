#include "platform/ThreadStacks.h"

#include <sys/mman.h>
#include <unistd.h>

size_t ThreadStacks::Stack::size() const
{
    return m_base ? instance().m_usableBytes : 0;
}

void ThreadStacks::Stack::release()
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

void ThreadStacks::enable(size_t usableBytes, size_t count)
{
    ThreadStacks& stacks = instance();
    std::lock_guard<std::mutex> lock(stacks.m_mutex);
    if (stacks.m_reservation)
        return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t usable = (usableBytes + page - 1) / page * page;
    // Address space only: nothing is committed until a stack's pages are
    // first touched.
    char* reservation = static_cast<char*>(mmap(nullptr, count * (usable + page), PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0));
    if (reservation == MAP_FAILED)
        return;
    // Every guard page now, while nothing else contends for the address
    // space: a fresh stack then costs no system call.
    size_t slots = 0;
    while (slots < count && guard(reservation + slots * (usable + page), page))
        ++slots;
    stacks.m_reservation = reservation;
    stacks.m_slots = slots;
    stacks.m_slotBytes = usable + page;
    stacks.m_usableBytes = usable;
    stacks.m_kept.reserve(slots);
}

// A guard region where the kernel has them (no mapping of its own each, so
// thousands of them leave the count of mappings alone), else a page without
// access.
bool ThreadStacks::guard(char* page, size_t bytes)
{
#ifndef MADV_GUARD_INSTALL
    constexpr int MADV_GUARD_INSTALL = 102;
#endif
    return madvise(page, bytes, MADV_GUARD_INSTALL) == 0 || mprotect(page, bytes, PROT_NONE) == 0;
}

ThreadStacks::Stack ThreadStacks::take()
{
    ThreadStacks& stacks = instance();
    std::lock_guard<std::mutex> lock(stacks.m_mutex);
    stacks.keepReturnedOrphans();
    if (!stacks.m_kept.empty()) {
        void* base = stacks.m_kept.back();
        stacks.m_kept.pop_back();
        return Stack(base);
    }
    if (stacks.m_fresh == stacks.m_slots)
        return {};
    // Stacks grow down: the slot's first page is the guard.
    const size_t page = stacks.m_slotBytes - stacks.m_usableBytes;
    return Stack(stacks.m_reservation + stacks.m_fresh++ * stacks.m_slotBytes + page);
}

void ThreadStacks::orphan(pthread_t thread, Stack stack)
{
    if (!stack) {
        pthread_detach(thread);
        return;
    }
    ThreadStacks& stacks = instance();
    std::lock_guard<std::mutex> lock(stacks.m_mutex);
    stacks.m_orphans.push_back({thread, std::move(stack)});
}

size_t ThreadStacks::kept()
{
    ThreadStacks& stacks = instance();
    std::lock_guard<std::mutex> lock(stacks.m_mutex);
    return stacks.m_kept.size();
}

void ThreadStacks::keep(void* base)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.push_back(base);
}

void ThreadStacks::keepReturnedOrphans()
{
    for (size_t i = 0; i < m_orphans.size();) {
        if (pthread_tryjoin_np(m_orphans[i].thread, nullptr) != 0) {
            ++i;
            continue;
        }
        m_kept.push_back(std::exchange(m_orphans[i].stack.m_base, nullptr));
        m_orphans[i] = std::move(m_orphans.back());
        m_orphans.pop_back();
    }
}
