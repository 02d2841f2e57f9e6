#pragma once

#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

// The stacks of the process's own threads, carved from one reservation of
// address space and kept between threads.
//
// A server that runs a thread per connection starts and ends them by the
// thousand when peers connect in waves. Each stack of the C library's is a
// mapping and a guard page's protection when it is made, and an unmapping or
// a release of its pages when it ends: each of those takes the process's
// address-space lock for writing and holds up the page faults of every other
// thread meanwhile, and each unmapping stops every CPU that runs one of them.
// A stack from here costs no system call: the guard pages are placed when
// the reservation is made, and a stack's pages stay resident between its
// threads, what they touched, a few pages each.
//
// At most as many stacks as enable() was given; beyond them, and until it is
// called, a thread gets one of the C library's, with the mapping, the guard's
// protection and, at its end, the unmapping that these stacks save. Every
// member may be called on any thread.
class ThreadStacks {
public:
    // One stack of the reservation; back to the pool when destroyed, which
    // its owner does only once its thread has been joined.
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
        void* base() const { return m_base; }
        size_t size() const;

    private:
        friend class ThreadStacks;
        explicit Stack(void* base)
            : m_base(base)
        {
        }
        void release();

        void* m_base = nullptr;
    };

    // Reserves the address space of count stacks of that many usable bytes
    // each (rounded up to pages), each below a guard page of its own. Once;
    // later calls change nothing.
    static void enable(size_t usableBytes, size_t count);

    // A kept stack, or a fresh one; empty when the pool is off or used up.
    static Stack take();
    // A thread that ended its own object: nothing will join it, so it is
    // joined here once it has returned, and its stack kept then.
    static void orphan(pthread_t thread, Stack stack);

    // How many stacks wait to be taken again.
    static size_t kept();

private:
    struct Orphan {
        pthread_t thread;
        Stack stack;
    };

    static ThreadStacks& instance();
    static bool guard(char* page, size_t bytes);
    void keep(void* base);
    // Called with the lock held.
    void keepReturnedOrphans();

    std::mutex m_mutex;
    char* m_reservation = nullptr;
    size_t m_slots = 0;
    // A stack and the guard page below it.
    size_t m_slotBytes = 0;
    size_t m_usableBytes = 0;
    // Slots from here on were never used.
    size_t m_fresh = 0;
    std::vector<void*> m_kept;
    std::vector<Orphan> m_orphans;
};
