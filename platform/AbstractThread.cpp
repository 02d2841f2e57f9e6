#include "platform/AbstractThread.h"

#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Sanitizers.h"

namespace {

// The kernel's scheduling attributes of a thread, in their first layout,
// which every kernel with sched_setattr takes.
struct SchedulingAttributes {
    uint32_t size = sizeof(SchedulingAttributes);
    uint32_t policy = SCHED_OTHER;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0;
    uint64_t deadline = 0;
    uint64_t period = 0;
};

} // namespace

AbstractThread::~AbstractThread()
{
    if (isCurrentThread()) {
        std::fputs("AbstractThread destroyed on its own thread: a thread's object is destroyed only once its "
                   "thread has been joined\n",
                   stderr);
        std::abort();
    }
    join();
}

void AbstractThread::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread)
        return;
    const int error = create();
    if (error != 0)
        throw std::runtime_error("CreateThread() failed (" + std::to_string(error) + ")");
}

int AbstractThread::create()
{
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0)
        return error;
    m_stack = ThreadStacks::take();
    if (m_stack)
        error = pthread_attr_setstack(&attributes, m_stack.base(), m_stack.size());
    else
        error = pthread_attr_setguardsize(&attributes, ThreadStacks::guardBytes);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, threadEntry, this);
    pthread_attr_destroy(&attributes);
    if (error == 0)
        m_thread = thread;
    else
        m_stack = {};
    return error;
}

void AbstractThread::join()
{
    // Checked before the mutex is taken: a thread that joins itself while
    // another thread waits for it under the mutex must not block.
    if (isCurrentThread())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread)
        return;
    pthread_join(*m_thread, nullptr);
    m_thread.reset();
    m_stack = {}; // kept for the next thread
}

bool AbstractThread::isCurrentThread() const
{
    return m_threadId.load() == gettid();
}

void AbstractThread::keepStacks(size_t threads)
{
    ThreadStacks::enable(threads);
}

void* AbstractThread::threadEntry(void* self) noexcept
{
    static_cast<AbstractThread*>(self)->threadProc();
    return nullptr;
}

// Policy, reset-on-fork flag and nice value are set in one system call: where
// the system refuses the raise, nothing of the thread has changed.
void AbstractThread::raiseOwnPriority()
{
    SchedulingAttributes inherited;
    if (syscall(SYS_sched_getattr, 0, &inherited, sizeof inherited, 0) != 0 || inherited.policy != SCHED_OTHER
        || inherited.nice != 0)
        return;
    SchedulingAttributes raised;
    raised.flags = SCHED_FLAG_RESET_ON_FORK;
    raised.nice = -raisedNiceSteps;
    syscall(SYS_sched_setattr, 0, &raised, 0);
}

// Afterwards the thread's heap (its arena of the C library) has been made
// usable up to about that many bytes, so that its allocations up to there
// take no mprotect: each would wait for the process's address-space lock,
// for writing, behind every other thread's page faults and mappings, which
// under load takes tens of milliseconds. The heap keeps how far it was made
// usable; the pages of the freed pieces go back to the system, so this costs
// address space, not memory. Nothing under the sanitizers, whose allocators
// work otherwise and keep what is freed a while.
void AbstractThread::reserveHeap([[maybe_unused]] size_t bytes)
{
    if constexpr (Sanitizers::ownAllocator)
        return;
    constexpr size_t piece = 64 * 1024;
    std::vector<void*> pieces;
    pieces.reserve(bytes / piece);
    for (size_t taken = 0; taken + piece <= bytes; taken += piece) {
        void* block = std::malloc(piece);
        if (!block)
            break;
        pieces.push_back(block);
    }
    for (void* block : pieces)
        std::free(block);
}

void AbstractThread::threadProc()
{
    // Nothing is caught: an exception that leaves run ends the process.
    m_threadId.store(gettid());
    if (m_raised)
        raiseOwnPriority();
    if (m_heapReserve > 0)
        reserveHeap(m_heapReserve);
    run();
    m_threadId.store(0);
}
