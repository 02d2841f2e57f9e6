#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Stacks for threads of the process's own, kept between threads.
//
// Every stack is of the size that the C library gives a thread by default
// (stackBytes), above a guard of guardBytes. A server that runs a thread per
// connection starts and ends them by the thousand when peers connect in
// waves. Each stack of the C library's is a mapping and a guard's protection
// when it is made, and an unmapping or a release of its pages when it ends:
// the mappings take the process's address-space lock for writing and hold up
// the page faults of every other thread meanwhile, and each unmapping stops
// every CPU that runs one of them. A kept stack stays mapped between its
// threads. A stack given back is taken again first, as it is, its pages
// still resident. The pool's own thread gives back to the system what the
// threads touched of the stacks given back, all but their top keptTopBytes
// (the C library's descriptor of the thread, its TLS and the frames that
// every thread runs), those given back longest ago first, releasedAtOnce at
// a time, and keeps them for the threads after: a deep frame leaves no
// memory behind. Releasing pages waits for the address-space lock like a
// mapping: neither an ending thread, nor the one that joins it, nor the one
// that starts threads waits for it. (Without the pool's thread, stacks are
// kept with what they hold.)
//
// Stacks are mapped a chunk at a time, each above a guard of its own, up to
// the count that enable() was given. A chunk is stacksPerChunk stacks, or a
// quarter of those mapped so far when that is more, up to maxChunk: a wave
// of thousands of threads maps some twenty chunks, not hundreds, and the
// stacks mapped beyond those in use are at most a quarter of them and a
// chunk.
// Mapping waits for the address-space lock, which under load can take tens
// of milliseconds, so once the first stack is taken a thread of the pool's
// own maps the next chunk whenever less than a chunk is kept, and neither the
// thread that starts threads nor a new thread waits for it; a take that
// finds none kept maps a chunk itself. No lock is held while a chunk is
// mapped or a stack's pages are released. Until enable() is called, beyond
// its count (the last stacks may be on their way back), and while no chunk
// can be mapped (a warning line, once until one can be mapped again), take()
// gives an empty stack, and the thread takes a stack of its own. Every
// member may be called on any thread.
class ThreadStacks {
public:
    // The guard below each stack, and below the stack of its own that a
    // thread of the process's takes without a kept one (rounded up to pages).
    // The compiler's stack-clash probes touch a large frame's pages in order,
    // so that it meets the guard rather than steps over it.
    static constexpr size_t guardBytes = 64 * 1024;
    static constexpr size_t stacksPerChunk = 16;
    static constexpr size_t maxChunk = 512;
    // What stays resident of a stack that waits to be taken.
    static constexpr size_t keptTopBytes = 32 * 1024;
    // The stacks whose pages the pool's thread releases in one go.
    static constexpr size_t releasedAtOnce = 16;

    // The usable bytes of every stack: the C library's default for a thread,
    // as pthread_attr_init gives it, in whole pages.
    static size_t stackBytes();

    // One stack of the pool; back to the pool when destroyed, which its owner
    // does only once its thread has been joined. Giving it back never
    // allocates and never throws.
    class Stack {
    public:
        Stack() = default;
        Stack(Stack&& other) noexcept
            : m_base(std::exchange(other.m_base, nullptr))
        {
        }
        Stack& operator=(Stack&& other) noexcept
        {
            if (this != &other) {
                release();
                m_base = std::exchange(other.m_base, nullptr);
            }
            return *this;
        }
        Stack(const Stack&) = delete;
        Stack& operator=(const Stack&) = delete;
        ~Stack() { release(); }

        explicit operator bool() const { return m_base != nullptr; }
        // The lowest usable byte; its guard lies directly below.
        void* base() const { return m_base; }
        size_t size() const;

    private:
        friend class ThreadStacks;
        explicit Stack(void* base)
            : m_base(base)
        {
        }
        void release() noexcept;

        void* m_base = nullptr;
    };

    // Keeps stacks for at most count threads; nothing is mapped yet. Once;
    // later calls change nothing.
    static void enable(size_t count);

    // A kept stack, or one of a chunk mapped now; empty when the pool is
    // off, used up (the last stacks may be on their way), or no chunk can be
    // mapped.
    static Stack take();

private:
    static ThreadStacks& instance();
    static bool guard(char* start, size_t bytes);
    static void* mapperEntry(void*) noexcept;
    // With the lock held: whether the mapper has a chunk to map.
    bool mapAheadWanted() const;
    // With the lock held: the stacks that wait to be taken.
    size_t waiting() const;
    // With the lock held: starts the mapper, once.
    void startMapper() noexcept;
    // The mapper's run.
    void mapAhead();
    // With the lock held: releases the pages of some of the stacks given
    // back, but their tops, and keeps them; the lock is released meanwhile.
    void releaseReturnedPages(std::unique_lock<std::mutex>& lock);
    // With the lock held: the size of the next chunk.
    size_t chunkSlots() const;
    // With the lock held: maps a chunk of that many stacks and keeps them
    // below those given back; they count as mapped from the start, and the
    // lock is released meanwhile. 0, or the error number of the failure,
    // when nothing is mapped.
    int mapChunk(std::unique_lock<std::mutex>& lock, size_t slots);
    char* mapGuarded(size_t slots) const;
    void keep(void* base) noexcept;

    std::mutex m_mutex;
    size_t m_usableBytes = 0;
    // A stack and the guard below it.
    size_t m_slotBytes = 0;
    size_t m_count = 0;
    // Stacks in the chunks mapped so far and being mapped; m_kept has room
    // for m_count.
    size_t m_mapped = 0;
    // Started at the first take; once it failed to start, takes map for
    // themselves.
    enum class Mapper { NotStarted, Running, Failed };
    Mapper m_mapper = Mapper::NotStarted;
    // Told when a stack is taken or given back.
    std::condition_variable m_changed;
    // Takes so far: after a failure, the mapper tries again at the next.
    uint64_t m_takes = 0;
    // The mapper failed at this take and waits for the next.
    std::optional<uint64_t> m_aheadFailedAt;
    // A failure was told and no chunk has been mapped since.
    bool m_failureTold = false;
    // Each has room for m_count. Taken from the back: the stacks given back,
    // their pages still resident, the last given back on top; then those
    // with their tops alone resident, the ones released above those never
    // used. The mapper's own list holds the stacks whose pages it releases
    // now, and changes only under the lock.
    std::vector<void*> m_returned;
    std::vector<void*> m_kept;
    std::vector<void*> m_releasing;
};
