/*
 * Drives an EventLoopPosix with real events, timers and sockets and checks which callbacks run, in
 * what order and how often. A test registers its sources with a Handler, starts the loop, signals
 * a source or moves bytes through a socket, and polls with waitFor until the callbacks have left
 * their trace, usually in a Journal. Callbacks run on the loop's thread while the test thread
 * reads that trace, so Journal and RecordingLog lock around each access. Where the point is that
 * nothing more happens, idle() gives a surplus callback time to show before the exact comparison.
 */
#include "platform/EventLoopPosix.h"

#include "platform/AbstractLog.h"
#include "platform/Connection.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "platform/UDP4Socket.h"
#include "tests/platform/ConnectionTestSupport.h"
#include "tests/platform/ErrorText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using ::testing::ElementsAre;

// What the callbacks saw, in order; read by the test thread.
class Journal {
public:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    // Returns a copy, so that the caller can compare or iterate after the lock is gone while
    // callbacks go on adding.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Counts in a snapshot. It must not take m_mutex itself: entries() locks it, and a std::mutex
    // cannot be locked twice by one thread.
    size_t count(const std::string& entry) const
    {
        const auto all = entries();
        return size_t(std::count(all.begin(), all.end(), entry));
    }
    size_t size() const { return entries().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// A callback context that forwards to a function, as owners forward to a member.
struct Handler {
    // Events and timers use onHandle, sockets use onSocket, and the other one is left empty.
    // Calling an empty std::function throws, so a source has to be registered with the static
    // function that matches the member that is filled.
    std::function<void(void* object)> onHandle;
    std::function<void(Connection* socket, short events)> onSocket;

    // Static, so the Handler arrives as the context, which is the address given at registration.
    // The Handler must therefore stay alive and in place for as long as the loop may call it.
    static void handle(void* context, void* object) { static_cast<Handler*>(context)->onHandle(object); }
    static void socket(void* context, Connection* socket, short events)
    {
        static_cast<Handler*>(context)->onSocket(socket, events);
    }
};

// An event handler that resets its event and notes its name.
Handler resetting(Journal& journal, const std::string& name)
{
    // The name is captured by value because the argument may be a temporary that ends with this
    // call; the journal is captured by reference and must outlive the Handler. The reset comes
    // before the entry: a test that waits for the entry may set the event again at once, and a
    // later reset would wipe out that signal.
    return Handler{[&journal, name](void* object) {
                       static_cast<Event*>(object)->reset();
                       journal.add(name);
                   },
                   {}};
}

// Joins the names in the order of the table below, so FD_CLOSE | FD_READ gives "read+close", and 0
// gives an empty string. Events delivered together make one entry, so an expected "write" also
// proves that none of the other three came with it.
std::string eventNames(short events)
{
    std::string names;
    // Only the first element names std::pair; it fixes the element type to which the plain braced
    // ones convert.
    for (const auto& [bit, name] : {std::pair{FD_READ, "read"}, {FD_WRITE, "write"}, {FD_ACCEPT, "accept"}, {FD_CLOSE, "close"}})
        if (events & bit)
            names += names.empty() ? name : std::string("+") + name;
    return names;
}

// Keeps log lines in memory so that a test can tell one report from a report on each pass. Tests
// look at the number of lines, not at their text.
class RecordingLog : public AbstractLog {
public:
    size_t lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }

protected:
    void write(int, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(text);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Each test makes its loop after its sources, so that the loop stops before
// they go away.
class EventLoopPosixTest : public ::testing::Test {
protected:
    // Puts the recording log in place of the global one. The level is set too, so that the line
    // counts do not depend on what the process had before.
    void SetUp() override
    {
        m_savedLog = g_log;
        m_savedLevel = g_logLevel;
        g_log = &log;
        g_logLevel = LogLevelInfo;
    }
    // Runs after the test body has returned and its local loop is gone, but before the log member
    // is destroyed, so g_log is not left pointing at a dead object.
    void TearDown() override
    {
        g_log = m_savedLog;
        g_logLevel = m_savedLevel;
    }

    // Lets a loop that is wrong show it: callbacks it should not make, lines
    // it should not log.
    static void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

    // Fixture members outlive the locals of a test body, so callbacks and log calls made until the
    // loop ends still find both objects.
    RecordingLog log;
    Journal journal;

private:
    AbstractLog* m_savedLog = nullptr;
    int m_savedLevel = 0;
};

// All three events are set before the start, so the first pass finds them all ready. They are
// signalled as second, third, first, and the expected order matches neither that nor the order of
// creation, only the order of the addEvent calls.
TEST_F(EventLoopPosixTest, ServesReadySourcesInRegistrationOrder)
{
    Event first, second, third;
    Handler a = resetting(journal, "first"), b = resetting(journal, "second"), c = resetting(journal, "third");
    EventLoopPosix loop;
    // Registered against the order of their descriptors.
    loop.addEvent(&third, Handler::handle, &c);
    loop.addEvent(&first, Handler::handle, &a);
    loop.addEvent(&second, Handler::handle, &b);
    second.set();
    third.set();
    first.set();
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 3; }));
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("third", "first", "second"));
}

// Calls addEvent on the loop's own thread in the middle of a pass. The added event is already
// signalled, so it is served as soon as the loop takes the new source into its wait; nothing else
// would wake the loop for it.
TEST_F(EventLoopPosixTest, SourceRegisteredFromACallbackIsServed)
{
    Event trigger, added;
    EventLoopPosix loop;
    Handler onAdded = resetting(journal, "added");
    Handler onTrigger{[&](void*) {
                          // Without this reset the trigger would still be ready and would be
                          // served, and registered for, again.
                          trigger.reset();
                          added.set();
                          loop.addEvent(&added, Handler::handle, &onAdded);
                          journal.add("trigger");
                      },
                      {}};
    loop.addEvent(&trigger, Handler::handle, &onTrigger);
    loop.start();
    trigger.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    // The handlers are declared after the loop and so destroyed before it; stopping here ends the
    // calls while they still exist.
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("trigger", "added"));
}

TEST_F(EventLoopPosixTest, SourceRemovedByItsOwnCallbackIsNotServedAgain)
{
    Event removed, later;
    EventLoopPosix loop;
    // Left signalled: if it stayed in the wait list it would be served before
    // the later event, again and again.
    Handler onRemoved{[&](void* object) {
                          loop.removeEvent(static_cast<Event*>(object));
                          journal.add("removed");
                          // Makes the loop take another pass, whose entry shows that it goes on
                          // serving after the removal.
                          later.set();
                      },
                      {}};
    Handler onLater = resetting(journal, "later");
    loop.addEvent(&removed, Handler::handle, &onRemoved);
    loop.addEvent(&later, Handler::handle, &onLater);
    removed.set();
    loop.start();
    // Waits for this entry rather than for a size of 2, which a repeated "removed" would reach as
    // well.
    ASSERT_TRUE(waitFor([&] { return journal.count("later") == 1; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("removed", "later"));
}

// Both events are ready when the loop starts, and the first callback removes the second before its
// turn. The loop may not rely on what its wait reported but has to see that the source is gone;
// the second event stays signalled, so a stale entry would show during idle().
TEST_F(EventLoopPosixTest, SourceRemovedBeforeItIsServedIsSkipped)
{
    Event first, second;
    EventLoopPosix loop;
    Handler onFirst{[&](void*) {
                        first.reset();
                        loop.removeEvent(&second);
                        journal.add("first");
                    },
                    {}};
    Handler onSecond = resetting(journal, "second");
    loop.addEvent(&first, Handler::handle, &onFirst);
    loop.addEvent(&second, Handler::handle, &onSecond);
    first.set();
    second.set();
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("first"));
}

// Tries the removals both before the first start and after a stop, with sources that were never
// added. The registered event must be unaffected by them.
TEST_F(EventLoopPosixTest, RemovingUnregisteredSourcesIsIgnored)
{
    Event event, stranger;
    Timer timer(1.0);
    auto [client, server] = tcpPair();
    Handler onEvent = resetting(journal, "event");
    EventLoopPosix loop;
    loop.removeEvent(&stranger);
    loop.removeTimer(&timer);
    loop.removeSocket(server.get());
    loop.addEvent(&event, Handler::handle, &onEvent);
    loop.start();
    event.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    loop.stop();
    loop.removeEvent(&stranger);
    loop.removeSocket(client.get());
    // The event is not added again: its registration has to survive stop() and the removals above.
    loop.start();
    event.set();
    EXPECT_TRUE(waitFor([&] { return journal.size() == 2; }));
}

// The second addEvent must neither replace the handler, which would give "ignored", nor add an
// entry, which could give both names for one signal.
TEST_F(EventLoopPosixTest, RegisteringTwiceKeepsTheFirstEntry)
{
    Event event;
    Handler kept = resetting(journal, "kept"), ignored = resetting(journal, "ignored");
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &kept);
    loop.addEvent(&event, Handler::handle, &ignored);
    event.set();
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("kept"));
}

TEST_F(EventLoopPosixTest, StartAndStopAreIdempotentAndALoopRestartsOnANewThread)
{
    Event event;
    std::vector<pid_t> threads;
    std::mutex mutex;
    Handler onEvent{[&](void*) {
                        event.reset();
                        std::lock_guard<std::mutex> lock(mutex);
                        threads.push_back(gettid());
                    },
                    {}};
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &onEvent);
    // No thread exists yet, so there is nothing to wait for and stop() has to return at once.
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
    for (int round = 0; round < 2; ++round) {
        loop.start();
        loop.start();
        EXPECT_TRUE(loop.isRunning());
        event.set();
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            // Expects 1 entry in the first round and 2 in the second. The callback resets the
            // event, so each set() adds one id.
            return threads.size() == size_t(round + 1);
        }));
        loop.stop();
        loop.stop();
        EXPECT_FALSE(loop.isRunning());
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Each id is compared only with the test's own thread. The first loop thread has ended by the
    // time the second starts, so the system may use its id again.
    EXPECT_NE(threads[0], gettid());
    EXPECT_NE(threads[1], gettid());
}

// Here stop() runs on the very thread it ends, so it cannot wait for that thread as it does for
// other callers. isRunning() has to be false already inside the callback.
TEST_F(EventLoopPosixTest, StopFromACallbackEndsTheLoopAfterTheCallback)
{
    Event event;
    EventLoopPosix loop;
    Handler onEvent{[&](void*) {
                        // Left signalled: a loop that went on would serve it again.
                        loop.stop();
                        journal.add(loop.isRunning() ? "still running" : "stopped");
                    },
                    {}};
    loop.addEvent(&event, Handler::handle, &onEvent);
    loop.start();
    event.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    // The event is still set, so a second entry would mean that the loop took another pass.
    EXPECT_THAT(journal.entries(), ElementsAre("stopped"));
    // Started again, it serves the event on a new thread.
    loop.start();
    EXPECT_TRUE(waitFor([&] { return journal.size() == 2; }));
    // The callback has asked for the stop already; this call makes sure the thread has ended
    // before the handler and the event are destroyed.
    loop.stop();
}

// The callback holds the loop's thread until release is set, which pulls the two calls apart:
// requestStop() must return while the callback is stuck, and stop() must block until it has
// finished.
TEST_F(EventLoopPosixTest, AStopAskedForEndsAfterTheCallbackAndStopWaitsForIt)
{
    Event event;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    Handler onEvent{[&](void*) {
                        // Left signalled: a loop that went on would serve it again.
                        entered = true;
                        while (!release)
                            std::this_thread::yield();
                        journal.add("served");
                    },
                    {}};
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &onEvent);
    loop.start();
    event.set();
    // The stop may be asked for only once the callback is running; earlier, the loop could end
    // without serving the event.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    // Returns while the callback still runs.
    loop.requestStop();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(journal.size(), 0u);
    // The test thread is about to block in stop(), so another thread has to let the callback go.
    // The delay gives a stop() that does not wait time to return with the journal still empty.
    std::thread releaser([&] {
        idle();
        release = true;
    });
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("served")) << "stop returned before the thread ended";
    releaser.join();
    idle();
    EXPECT_THAT(journal.entries(), ElementsAre("served"));
}

// The callback restarts its own timer on the loop's thread while that timer is being served. The
// count is atomic because the test thread polls it.
TEST_F(EventLoopPosixTest, TimerCallbackThatRearmsIsServedAgain)
{
    Timer timer(0.01);
    std::atomic<int> expiries{0};
    Handler onTimer{[&](void* object) {
                        static_cast<Timer*>(object)->start();
                        ++expiries;
                    },
                    {}};
    EventLoopPosix loop;
    loop.addTimer(&timer, Handler::handle, &onTimer);
    timer.start();
    loop.start();
    // At least 3 rather than exactly 3: each call rearms the timer, so it may expire more often
    // before stop() takes effect.
    EXPECT_TRUE(waitFor([&] { return expiries.load() >= 3; }));
    loop.stop();
    loop.removeTimer(&timer);
}

// Makes thread creation fail by changing the process-wide default attributes, then checks that the
// loop reports it with an exception and can still be started once the default is back.
TEST_F(EventLoopPosixTest, ThreadThatCannotBeCreatedLeavesTheLoopStopped)
{
    Event event;
    Handler onEvent = resetting(journal, "event");
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &onEvent);
    // A default stack larger than the address space cannot be had.
    pthread_attr_t saved, huge;
    pthread_getattr_default_np(&saved);
    pthread_attr_init(&huge);
    // 2^50 bytes are 1 PiB, while a usual x86-64 process has 2^47 bytes, 128 TiB, of address
    // space.
    pthread_attr_setstacksize(&huge, size_t(1) << 50);
    pthread_setattr_default_np(&huge);
    std::string error;
    try {
        loop.start();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Restored before any check or skip can leave the function, since the default applies to
    // threads that later tests create too.
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    // No exception means that a thread is running after all, so the case cannot be tested here and
    // the loop is stopped before the skip.
    if (error.empty()) {
        loop.stop();
        GTEST_SKIP() << "the thread was created all the same";
    }
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(error.rfind("CreateThread() failed (", 0), 0u) << error;
    EXPECT_FALSE(loop.isRunning());
    // The failed start must not have lost the registration: the same loop serves the event without
    // a new addEvent.
    loop.start();
    event.set();
    EXPECT_TRUE(waitFor([&] { return journal.size() == 1; }));
    loop.stop();
}

// A connected socket is writable at once: one FD_WRITE after registration,
// then none until a write would block, the owner asks, and the peer drains.
TEST_F(EventLoopPosixTest, WriteEventIsReportedOnceAndAgainOnlyWhenAskedFor)
{
    auto [client, server] = tcpPair();
    // Non-blocking, so that the filling below ends with an error instead of hanging on a full
    // connection.
    ASSERT_EQ(client->setBlocking(false), 0);
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    EventLoopPosix loop;
    loop.addSocket(client.get(), FD_READ | FD_WRITE | FD_CLOSE, Handler::socket, &onSocket);
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    // The socket stays writable all this time, so a loop that simply reported its state would add
    // a "write" on each pass.
    idle();
    EXPECT_THAT(journal.entries(), ElementsAre("write"));

    // Fill the connection until a write would block; nobody reads yet.
    std::vector<char> chunk(1 << 16, 'x');
    // Sums what write() accepted, partial writes included, so that the drain knows exactly how
    // much to expect.
    size_t written = 0;
    for (int64_t n; (n = client->write(chunk.data(), chunk.size())) > 0;)
        written += size_t(n);
    // Has to come straight after the failed write, before another call can change errno.
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    // Asked from another thread than the loop's.
    loop.requestWriteEvent(client.get());
    // A second request while the first is still pending must not lead to a second event; the final
    // comparison allows one for both.
    loop.requestWriteEvent(client.get());
    idle();
    EXPECT_EQ(journal.size(), 1u);

    size_t drained = 0;
    // Ends at the number of bytes sent, as no more will come and a further read would have nothing
    // to return.
    while (drained < written) {
        const int64_t n = server->read(chunk.data(), chunk.size());
        ASSERT_GT(n, 0);
        drained += size_t(n);
    }
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("write", "write"));
}

// Covers two cases: the client is registered without FD_WRITE, the server not at all. Both sockets
// are writable, so a request that was taken up would show soon after the start.
TEST_F(EventLoopPosixTest, WriteRequestIsIgnoredWithoutWriteEvents)
{
    auto [client, server] = tcpPair();
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    EventLoopPosix loop;
    loop.addSocket(client.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
    loop.requestWriteEvent(client.get());
    loop.requestWriteEvent(server.get());
    loop.start();
    idle();
    loop.stop();
    EXPECT_TRUE(journal.entries().empty());
}

// Reading is level-triggered: each pass one read, and a source earlier in the
// wait list is served between two reads. The peer's close comes once all that
// it sent has been read, and only once.
TEST_F(EventLoopPosixTest, ReadsOneAtATimeAndReportsTheCloseOnceAfterTheData)
{
    for (const bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive close" : "orderly close");
        // Local to the round, since the fixture's journal would carry the entries of the first
        // round into the second.
        Journal seen;
        auto [client, server] = tcpPair();
        ASSERT_EQ(server->setBlocking(false), 0);
        Event between;
        Handler onBetween = resetting(seen, "between");
        Handler onSocket{{}, [&](Connection* socket, short events) {
                             if (events & FD_READ) {
                                 char byte = 0;
                                 // Takes a single byte and leaves the rest, so the socket remains
                                 // readable and the next byte needs another callback. If nothing
                                 // is read, byte stays 0 and no entry is made.
                                 if (socket->read(&byte, 1) == 1)
                                     seen.add(std::string(1, byte));
                                 if (byte == 'c')
                                     between.set();
                             }
                             if (events & FD_CLOSE)
                                 seen.add("close");
                         }};
        EventLoopPosix loop;
        // Registered before the socket, so when 'c' sets it, the next pass serves it ahead of the
        // read of 'd'. That gives "c", "between", "d".
        loop.addEvent(&between, Handler::handle, &onBetween);
        loop.addSocket(server.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
        ASSERT_EQ(client->write("abcde", 5), 5);
        if (abortive) {
            // A reset can discard data the receiver has not read yet, so in this round the loop
            // reads up to "e" before the connection is aborted.
            loop.start();
            ASSERT_TRUE(waitFor([&] { return seen.count("e") == 1; }));
            // Lingering switched on with a time of 0 makes the close send a reset instead of an
            // orderly end.
            const linger abort{1, 0};
            setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.reset();
        // In the abortive round the loop is already running and this call changes nothing.
        loop.start();
        ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
        // A closed connection stays ready for reading, so a loop that went on watching it would
        // report "close" again here.
        idle();
        loop.stop();
        EXPECT_THAT(seen.entries(), ElementsAre("a", "b", "c", "between", "d", "e", "close"));
    }
}

// While reading is paused the peer's data and its orderly close wait in the
// socket; a reset is still reported. Resumed, both come in order.
TEST_F(EventLoopPosixTest, APausedSocketIsNotReadUntilResumed)
{
    for (const bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive close" : "orderly close");
        Journal seen;
        auto [client, server] = tcpPair();
        ASSERT_EQ(server->setBlocking(false), 0);
        EventLoopPosix loop;
        Event resume;
        Handler onResume{[&](void*) {
                             resume.reset();
                             // Resumes from a callback, on the loop's thread, whereas the pause is
                             // set by the test thread before the start.
                             loop.pauseReading(server.get(), false);
                         },
                         {}};
        Handler onSocket{{}, [&](Connection* socket, short events) {
                             char byte = 0;
                             if ((events & FD_READ) && socket->read(&byte, 1) == 1)
                                 seen.add(std::string(1, byte));
                             if (events & FD_CLOSE)
                                 seen.add("close");
                         }};
        loop.addEvent(&resume, Handler::handle, &onResume);
        loop.addSocket(server.get(), FD_READ | FD_CLOSE, Handler::socket, &onSocket);
        // Paused before the peer sends and before the loop starts, so no pass can read a byte
        // early.
        loop.pauseReading(server.get(), true);
        ASSERT_EQ(client->write("ab", 2), 2);
        if (abortive) {
            const linger abort{1, 0};
            setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.reset();
        loop.start();
        if (abortive) {
            // The wait ends without a resume: a reset has to get through although reading is
            // paused.
            ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
            idle();
            loop.stop();
            // Neither "a" nor "b" may appear, since the pause was never lifted.
            EXPECT_THAT(seen.entries(), ElementsAre("close"));
            continue;
        }
        idle();
        // Two bytes and the end of the stream are waiting in the socket by now, and none of it may
        // have reached the handler.
        EXPECT_TRUE(seen.entries().empty());
        resume.set();
        ASSERT_TRUE(waitFor([&] { return seen.count("close") == 1; }));
        idle();
        loop.stop();
        EXPECT_THAT(seen.entries(), ElementsAre("a", "b", "close"));
    }
}

TEST_F(EventLoopPosixTest, ListeningSocketReportsAccept)
{
    const auto listening = listener();
    // Filled on the loop's thread without a lock; the test reads it only after stop() has ended
    // that thread.
    std::vector<std::unique_ptr<Connection>> accepted;
    Handler onListener{{}, [&](Connection* socket, short events) {
                           // The loop hands back the registered object.
                           accepted.emplace_back(dynamic_cast<TCPSocket&>(*socket).accept());
                           journal.add(eventNames(events));
                       }};
    EventLoopPosix loop;
    loop.addSocket(listening.get(), FD_ACCEPT, Handler::socket, &onListener);
    loop.start();
    TCP4Socket client;
    ASSERT_TRUE(client.connect(loopback, boundPort(*listening), nullptr));
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    // Once the connection is accepted none is pending, so the listener must stay quiet; a second
    // "accept" would show here.
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("accept"));
    ASSERT_NE(accepted.at(0), nullptr);
    // The peer's port seen from the accepted side is the client's own port, which proves that this
    // very connection was accepted.
    EXPECT_EQ(accepted[0]->peerPort(), boundPort(client));
}

TEST_F(EventLoopPosixTest, DatagramSocketReportsRead)
{
    UDP4Socket receiver, sender;
    // Port 0 lets the system choose a free one; the senders look it up with boundPort().
    ASSERT_TRUE(receiver.bind(loopback, 0));
    Handler onDatagram{{}, [&](Connection* socket, short events) {
                           char buffer[64];
                           // One call takes one datagram, so the two sent below need two callbacks
                           // even if both have arrived before the first.
                           const int64_t n = dynamic_cast<UDP4Socket&>(*socket).receiveFrom(buffer, sizeof buffer, nullptr, nullptr);
                           // A negative result is raised to 0 before the cast, as -1 would become
                           // a huge length. A failed receive thus gives "read " and fails the
                           // comparison.
                           journal.add(eventNames(events) + " " + std::string(buffer, size_t(std::max<int64_t>(n, 0))));
                       }};
    EventLoopPosix loop;
    loop.addSocket(&receiver, FD_READ, Handler::socket, &onDatagram);
    loop.start();
    ASSERT_TRUE(sender.sendTo("one", 3, loopback, boundPort(receiver)));
    ASSERT_TRUE(sender.sendTo("two", 3, loopback, boundPort(receiver)));
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("read one", "read two"));
}

// A descriptor that is not open is no reason to end the process or to spin:
// a socket gets FD_CLOSE once, an event is dropped, each with one log line,
// and the other sources are served as before.
TEST_F(EventLoopPosixTest, InvalidDescriptorsAreReportedOnceAndDropped)
{
    // 1 << 20 is 1048576. The system hands out the lowest free number, so nothing opened during
    // the test comes near it.
    Connection notOpen(1 << 20);
    Event later;
    Handler onSocket{{}, [&](Connection*, short events) { journal.add(eventNames(events)); }};
    Handler onLater = resetting(journal, "later");
    EventLoopPosix loop;
    loop.addSocket(&notOpen, FD_READ | FD_WRITE | FD_CLOSE, Handler::socket, &onSocket);
    loop.addEvent(&later, Handler::handle, &onLater);
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    // Set only after the close was reported, so its entry shows that the loop still serves others
    // after dealing with the bad descriptor.
    later.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("close", "later"));
    // A report on each pass would have added more lines during idle().
    EXPECT_EQ(log.lines(), 1u);
    loop.removeSocket(&notOpen);
}

TEST_F(EventLoopPosixTest, InvalidEventIsDroppedFromTheWaitList)
{
    Event closed;
    Event later;
    Handler onClosed = resetting(journal, "closed"), onLater = resetting(journal, "later");
    EventLoopPosix loop;
    // The event's descriptor is closed behind its back (after the loop has
    // made its own, which would take the number); /dev/null takes the number
    // back before the event's own destructor closes it.
    const int number = closed.handle();
    ::close(number);
    loop.addEvent(&closed, Handler::handle, &onClosed);
    loop.addEvent(&later, Handler::handle, &onLater);
    loop.start();
    // The log line is the only sign to wait for, because the handler of the dropped event must not
    // run.
    ASSERT_TRUE(waitFor([&] { return log.lines() == 1; }));
    later.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    idle();
    loop.stop();
    // The loop has already dropped this event from its wait list; removing it must still be
    // accepted.
    loop.removeEvent(&closed);
    EXPECT_THAT(journal.entries(), ElementsAre("later"));
    EXPECT_EQ(log.lines(), 1u);
    // open() returns the lowest free descriptor, which is the closed number as long as nothing
    // else has taken it and no lower one is free.
    const int placeholder = open("/dev/null", O_RDONLY);
    EXPECT_EQ(placeholder, number);
    // When the numbers match, the descriptor is left open for the event's destructor to close;
    // only a different one has to be closed here.
    if (placeholder != number)
        close(placeholder);
}

} // namespace
