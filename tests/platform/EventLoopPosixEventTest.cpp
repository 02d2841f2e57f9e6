// Events and timers served by the loop: in the order of their registration,
// registered and removed from callbacks, and the loop's thread started,
// stopped and restarted.
#include "platform/EventLoopPosix.h"

#include "platform/Timer.h"
#include "tests/platform/ConnectionTestSupport.h"
#include "tests/platform/EventLoopPosixFixture.h"
#include "tests/support/ThreadsUnavailable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using ::testing::ElementsAre;

TEST_F(EventLoopPosixTest, ServesReadySourcesInRegistrationOrder)
{
    Event first, second, third;
    Handler a = resetting(journal, "first"), b = resetting(journal, "second"), c = resetting(journal, "third");
    EventLoopPosix loop;
    // Registered against the order of their descriptors.
    loop.addEvent(&third, Handler::handle, &c);
    loop.addEvent(&first, Handler::handle, &a);
    loop.addEvent(&second, Handler::handle, &b);
    // All three are signalled before the loop starts, so its first wait finds them ready together.
    // They are set in yet another order, so that the expected journal can come neither from the
    // order of signalling nor from that of the descriptors.
    second.set();
    third.set();
    first.set();
    loop.start();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 3; }));
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("third", "first", "second"));
}

TEST_F(EventLoopPosixTest, SourceRegisteredFromACallbackIsServed)
{
    Event trigger, added;
    EventLoopPosix loop;
    Handler onAdded = resetting(journal, "added");
    // Runs on the loop's thread. It resets the trigger so that it is served just once, and signals
    // the added event before registering it, so the loop has to notice a source that was ready
    // before it joined.
    Handler onTrigger{[&](void*) {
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
                          // Set only after the removal, so the later event cannot be journalled
                          // ahead of this entry.
                          later.set();
                      },
                      {}};
    Handler onLater = resetting(journal, "later");
    loop.addEvent(&removed, Handler::handle, &onRemoved);
    loop.addEvent(&later, Handler::handle, &onLater);
    removed.set();
    loop.start();
    // Counts the one entry rather than the journal's size, which repeated "removed" entries could
    // also bring to two.
    ASSERT_TRUE(waitFor([&] { return journal.count("later") == 1; }));
    idle();
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("removed", "later"));
}

// Both events are signalled before the start, so the second may already have been found ready when
// the first one's callback removes it. It must still not be served, since after a removal the
// owner may destroy the source or its context.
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

TEST_F(EventLoopPosixTest, RemovingUnregisteredSourcesIsIgnored)
{
    Event event, stranger;
    Timer timer(1.0);
    auto [client, server] = tcpPair();
    Handler onEvent = resetting(journal, "event");
    EventLoopPosix loop;
    // Nothing has been registered yet, so each kind of source is removed from an empty loop.
    loop.removeEvent(&stranger);
    loop.removeTimer(&timer);
    loop.removeSocket(server.get());
    loop.addEvent(&event, Handler::handle, &onEvent);
    loop.start();
    event.set();
    ASSERT_TRUE(waitFor([&] { return journal.size() == 1; }));
    loop.stop();
    // The same again on a loop that has run and still holds one entry. That entry must survive:
    // the event, reset by its handler and set once more, brings the journal from one to two after
    // the restart.
    loop.removeEvent(&stranger);
    loop.removeSocket(client.get());
    loop.start();
    event.set();
    EXPECT_TRUE(waitFor([&] { return journal.size() == 2; }));
}

// Either handler would reset the event and leave its own name, so the journal tells which entry
// was kept. A second entry beside the first would show as an extra line during the idle time.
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
                        // Reset first, so that each set() adds one thread id and the count matches
                        // the round: 1 in the first, 2 in the second.
                        event.reset();
                        std::lock_guard<std::mutex> lock(mutex);
                        threads.push_back(gettid());
                    },
                    {}};
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &onEvent);
    // A stop before the first start must be harmless as well.
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
    for (int round = 0; round < 2; ++round) {
        loop.start();
        loop.start();
        EXPECT_TRUE(loop.isRunning());
        event.set();
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return threads.size() == size_t(round + 1);
        }));
        loop.stop();
        loop.stop();
        EXPECT_FALSE(loop.isRunning());
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The ids are compared with the test's thread but not with each other, because the system may
    // give a new thread the id of one that has ended.
    EXPECT_NE(threads[0], gettid());
    EXPECT_NE(threads[1], gettid());
}

TEST_F(EventLoopPosixTest, StopFromACallbackEndsTheLoopAfterTheCallback)
{
    Event event;
    EventLoopPosix loop;
    // Called on the loop's own thread, stop() cannot wait for that thread to end. It has to return
    // into the callback, with isRunning() already false.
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
    EXPECT_THAT(journal.entries(), ElementsAre("stopped"));
    // Started again, it serves the event on a new thread.
    loop.start();
    // The event was never reset, so the restart needs no new set(). The callback stops this second
    // run too, and the final stop() meets a loop that was already told to end.
    EXPECT_TRUE(waitFor([&] { return journal.size() == 2; }));
    loop.stop();
}

TEST_F(EventLoopPosixTest, AStopAskedForEndsAfterTheCallbackAndStopWaitsForIt)
{
    Event event;
    // The two flags hold the callback open: the test goes on once entered is set, and the callback
    // returns only after release. The journal entry is written after that, so an empty journal
    // proves the callback is still inside.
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
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    // Returns while the callback still runs.
    loop.requestStop();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(journal.size(), 0u);
    // stop() blocks the test's thread, so another thread has to let the callback go. The delay
    // gives a stop() that does not wait the time to return early, with the journal still empty.
    std::thread releaser([&] {
        idle();
        release = true;
    });
    loop.stop();
    EXPECT_THAT(journal.entries(), ElementsAre("served")) << "stop returned before the thread ended";
    releaser.join();
    // The event is still signalled, so a loop that was still running would add a second entry in
    // this time.
    idle();
    EXPECT_THAT(journal.entries(), ElementsAre("served"));
}

TEST_F(EventLoopPosixTest, TimerCallbackThatRearmsIsServedAgain)
{
    Timer timer(0.01);
    std::atomic<int> expiries{0};
    Handler onTimer{[&](void* object) {
                        // The test starts the timer once, and the callback starts it again each
                        // time through the pointer it is handed. Three expiries therefore include
                        // two that were armed on the loop's thread.
                        static_cast<Timer*>(object)->start();
                        ++expiries;
                    },
                    {}};
    EventLoopPosix loop;
    loop.addTimer(&timer, Handler::handle, &onTimer);
    timer.start();
    loop.start();
    EXPECT_TRUE(waitFor([&] { return expiries.load() >= 3; }));
    loop.stop();
    loop.removeTimer(&timer);
}

TEST_F(EventLoopPosixTest, ThreadThatCannotBeCreatedLeavesTheLoopStopped)
{
    Event event;
    Handler onEvent = resetting(journal, "event");
    EventLoopPosix loop;
    loop.addEvent(&event, Handler::handle, &onEvent);
    std::string error;
    try {
        // Lives only inside the try block, so it is destroyed before the handler runs and the
        // later start() is no longer under it.
        ThreadsUnavailable exhausted;
        loop.start();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Tests for a prefix, since the rest of the message may vary. If start() did not throw, the
    // text stays empty and this fails.
    EXPECT_EQ(error.rfind("CreateThread() failed (", 0), 0u) << error;
    EXPECT_FALSE(loop.isRunning());
    // The failed start must leave the loop usable: the event registered before it is served
    // without being added again.
    loop.start();
    event.set();
    EXPECT_TRUE(waitFor([&] { return journal.size() == 1; }));
    loop.stop();
}

} // namespace
