// The connections' memory accounts: which connection a budget ends, how
// growth waits for what ended connections free, and how the ends are told.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/limits/ConnectionAccount.h"
#include "server/limits/PeerLimits.h"
#include "tests/server/limits/PeerLimitsFixture.h"

namespace {

using namespace std::chrono_literals;

// Accounts whose owners note the end they are told of. A reservation made
// through reserveOwn runs on a thread that is the account's own, where it
// may wait for what ended accounts free.
class ConnectionAccountsTest : public PeerLimitsTest {
protected:
    static constexpr uint64_t grain = ConnectionAccount::grain;

    struct Owner : ConnectionAccount::Owner {
        bool isOwnThread() const override { return own.load() == std::this_thread::get_id(); }
        void endSoon() override { toldToEnd = true; }
        std::atomic<std::thread::id> own{};
        std::atomic<bool> toldToEnd{false};
    };

    struct Connection {
        std::unique_ptr<Owner> owner;
        std::unique_ptr<ConnectionAccount> account;
    };

    ConnectionAccount& open(uint32_t address, uint32_t number) { return open(address, number, limits); }
    ConnectionAccount& open(uint32_t address, uint32_t number, PeerLimits& where)
    {
        auto owner = std::make_unique<Owner>();
        auto account = std::make_unique<ConnectionAccount>(where, address);
        account->setOwner(number, owner.get());
        m_connections.push_back({std::move(owner), std::move(account)});
        return *m_connections.back().account;
    }

    // On a thread of the account's own.
    std::future<bool> reserveOwn(ConnectionAccount& account, uint64_t bytes)
    {
        Owner& owner = ownerOf(account);
        return std::async(std::launch::async, [&owner, &account, bytes] {
            owner.own = std::this_thread::get_id();
            return account.reserve(bytes);
        });
    }

    Owner& ownerOf(const ConnectionAccount& account)
    {
        for (Connection& connection : m_connections) {
            if (connection.account.get() == &account)
                return *connection.owner;
        }
        throw std::logic_error("not opened here");
    }

    // Whether the account may reserve that many bytes more now, ending
    // nobody; what it reserves is given back at once.
    static bool fits(ConnectionAccount& account, uint64_t bytes)
    {
        if (!account.reserveIfRoom(bytes))
            return false;
        account.release(bytes);
        return true;
    }

    std::vector<uint32_t> endedNumbers() const
    {
        std::vector<uint32_t> numbers;
        for (const Connection& connection : m_connections) {
            if (connection.owner->toldToEnd)
                numbers.push_back(connection.account->clientNumber());
        }
        return numbers;
    }

    void TearDown() override { m_connections.clear(); }

private:
    std::vector<Connection> m_connections;
};

// Past the server's budget the account that holds the most within the
// address that holds the most goes, not the largest of the server; the
// growth waits until what it held is freed.
TEST_F(ConnectionAccountsTest, TheServerBudgetEndsTheLargestOfTheAddressHoldingTheMost)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& b1 = open(peerB, 2);
    ConnectionAccount& b2 = open(peerB, 3);
    ConnectionAccount& c1 = open(peerC, 4);
    ASSERT_TRUE(a1.reserve(20 * MiB));
    ASSERT_TRUE(b1.reserve(13 * MiB));
    ASSERT_TRUE(b2.reserve(11 * MiB));
    // 52 MiB in all is beyond 48; 127.0.0.3 holds 24 of them.
    std::future<bool> growth = reserveOwn(c1, 8 * MiB);
    EXPECT_EQ(growth.wait_for(300ms), std::future_status::timeout) << "b1's 13 MiB are still held";
    EXPECT_EQ(endedNumbers(), std::vector<uint32_t>{2});
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #2 (127.0.0.3) ended: it held 13631488 bytes, of the 50331648 bytes allowed in all",
                          }));
    // Ended, it may hold no more.
    EXPECT_FALSE(b1.reserve(1));
    EXPECT_FALSE(fits(b1, 1));
    EXPECT_FALSE(fits(c1, 0)) << "c1's growth is not granted yet";
    b1.release(13 * MiB);
    EXPECT_TRUE(growth.get()) << "granted once b1's bytes were freed";
    EXPECT_LE(limits.accounts().peakGranted(), 48 * MiB);
    ASSERT_TRUE(reserveOwn(c1, 4 * MiB).get()) << "43 MiB in all";
    // 127.0.0.2 holds 20 MiB, .3 16 with the growth, .4 12: the largest
    // address loses its only account.
    ConnectionAccount& b3 = open(peerB, 5);
    growth = reserveOwn(b3, 5 * MiB);
    EXPECT_EQ(growth.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 2}));
    a1.close();
    EXPECT_TRUE(growth.get());
    EXPECT_LE(limits.accounts().peakGranted(), 48 * MiB);
}

// Past its address's budget the largest account of the address goes, and
// when that is the growing one, it is refused and ended itself.
TEST_F(ConnectionAccountsTest, TheAddressBudgetEndsTheLargestOfTheAddress)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ConnectionAccount& a3 = open(peerA, 3);
    ConnectionAccount& b1 = open(peerB, 4);
    ASSERT_TRUE(b1.reserve(14 * MiB));
    ASSERT_TRUE(a1.reserve(20 * MiB));
    ASSERT_TRUE(a2.reserve(6 * MiB));
    std::future<bool> growth = reserveOwn(a3, 10 * MiB);
    EXPECT_EQ(growth.wait_for(300ms), std::future_status::timeout) << "36 MiB of 127.0.0.2";
    EXPECT_EQ(endedNumbers(), std::vector<uint32_t>{1});
    a1.release(20 * MiB);
    EXPECT_TRUE(growth.get());
    ConnectionAccount& a4 = open(peerA, 5);
    EXPECT_FALSE(reserveOwn(a4, 30 * MiB).get());
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 5})) << "the growing one is the largest";
    EXPECT_FALSE(a4.reserve(1));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: it held 20971520 bytes, of the 33554432 bytes allowed "
                              "per address",
                          }))
        << "the second end of the address within the interval is counted for the next line";
}

// What the accounts hold never passes a budget, also while the connections
// ended for it have not freed their memory yet: growth on a connection's own
// thread waits for it, growth elsewhere (the server's loop handing out an
// event) ends the growing connection instead, and a wait that lasts beyond
// roomWait ends it too.
TEST_F(ConnectionAccountsTest, EndedConnectionsCountUntilTheyFreeAndGrowthWaitsForThem)
{
    LimitFigures figures = lowered();
    figures.roomWait = 0.3;
    PeerLimits quick(figures);
    ConnectionAccount& a1 = open(peerA, 1, quick);
    ConnectionAccount& b1 = open(peerB, 2, quick);
    ConnectionAccount& c1 = open(peerC, 3, quick);
    ConnectionAccount& c2 = open(peerC, 4, quick);
    ASSERT_TRUE(a1.reserve(30 * MiB));
    ASSERT_TRUE(b1.reserve(10 * MiB));
    // The growth of 20 MiB ends a1, whose loop is held: nothing is freed.
    std::future<bool> growth = reserveOwn(c1, 20 * MiB);
    EXPECT_EQ(growth.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(endedNumbers(), std::vector<uint32_t>{1});
    EXPECT_FALSE(c2.reserve(10 * MiB)) << "off its own thread, growth that would wait ends the account";
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 4}));
    EXPECT_FALSE(growth.get()) << "nothing was freed within roomWait";
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_LE(quick.accounts().peakGranted(), 48 * MiB) << "a1's 30 MiB stayed counted";
    // A new connection meets the same: the ended ones hold what they held.
    ConnectionAccount& b2 = open(peerB, 5, quick);
    growth = reserveOwn(b2, 10 * MiB);
    EXPECT_EQ(growth.wait_for(100ms), std::future_status::timeout);
    // a1's loop frees in parts; the growth is granted once enough is back.
    a1.release(1 * MiB);
    EXPECT_EQ(growth.wait_for(100ms), std::future_status::timeout);
    a1.release(29 * MiB);
    EXPECT_TRUE(growth.get());
    EXPECT_LE(quick.accounts().peakGranted(), 48 * MiB);
    TearDown();
}

// The lines of ends go through the refusal log: the first of an address at
// once, then one an interval with the count since.
TEST_F(ConnectionAccountsTest, EndLinesAreThrottledPerAddress)
{
    LimitFigures figures = lowered();
    figures.refusalLogInterval = 0.2;
    PeerLimits quick(figures);
    const auto overflow = [&](uint32_t address, uint32_t number) {
        ASSERT_FALSE(open(address, number, quick).reserve(33 * MiB));
    };
    overflow(peerA, 1);
    overflow(peerA, 2);
    overflow(peerA, 3);
    overflow(peerB, 4);
    overflow(peerB, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    overflow(peerA, 6);
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address",
                              "Client #4 (127.0.0.3) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address",
                              "Client #6 (127.0.0.2) ended: it held 34603008 bytes, of the 33554432 bytes allowed "
                              "per address (3 ended since the last line)",
                          }));
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // The accounts go before the limits they were held against.
    TearDown();
}

// A device-list connection ended for its backlog is told to end once, counts
// until it frees, and its lines go through a refusal log of their own.
TEST_F(ConnectionAccountsTest, BacklogEndsAreToldOnceAndLoggedAsEnds)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ASSERT_TRUE(a1.reserve(17 * MiB));
    EXPECT_TRUE(limits.endForBacklog(a1, 17 * MiB));
    EXPECT_FALSE(limits.endForBacklog(a1, 17 * MiB)) << "ended already";
    EXPECT_TRUE(limits.endForBacklog(a2, 5000));
    EXPECT_EQ(endedNumbers(), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(a1.reserve(1));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Client #1 (127.0.0.2) ended: 17825792 bytes of device-list events not read",
                          }));
    EXPECT_FALSE(fits(open(peerA, 3), 16 * MiB)) << "a1's bytes count until they are freed";
    a1.release(17 * MiB);
    EXPECT_TRUE(fits(open(peerA, 4), 31 * MiB));
}

// An account takes the shared budgets a grain at a time, keeps about one
// spare, and gives the rest back as it frees; what it frees after its close
// counts nowhere.
TEST_F(ConnectionAccountsTest, GrantsComeInGrainsAndGoBackOnFree)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ASSERT_TRUE(a1.reserve(100));
    EXPECT_TRUE(fits(a2, 32 * MiB - 2 * grain)) << "a1 holds a grain";
    EXPECT_FALSE(fits(a2, 32 * MiB - grain + 1));
    ASSERT_TRUE(a2.reserve(30 * MiB));
    a2.release(30 * MiB - 100);
    EXPECT_EQ(a2.held(), 100u);
    EXPECT_TRUE(fits(a1, 32 * MiB - 2 * grain)) << "a2 kept a grain";
    ConnectionAccount& a3 = open(peerA, 3);
    EXPECT_TRUE(a3.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(warnings().empty());
    a3.close();
    EXPECT_FALSE(a3.reserve(1)) << "closed";
    a3.release(32 * MiB - 3 * grain);
    EXPECT_TRUE(a1.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(endedNumbers().empty());
}

// The connection's threads reserve and free at once, about grain bounds:
// what they leave behind is at most two grains.
TEST_F(ConnectionAccountsTest, ConcurrentReservationsKeepTheSums)
{
    ConnectionAccount& shared = open(peerA, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                const uint64_t bytes = i % 7 == 0 ? 3 * grain : 88;
                ASSERT_TRUE(shared.reserve(bytes));
                shared.release(bytes);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.held(), 0u);
    ConnectionAccount& other = open(peerA, 2);
    EXPECT_TRUE(other.reserve(32 * MiB - 3 * grain));
    EXPECT_TRUE(endedNumbers().empty());
}

// A growth of an account off its connection's own thread (the server's loop
// handing out a device-list event), or one only where there is room (a reply
// or record made with its cost reserved), with the budgets of lowered():
// 32 MiB an address, 48 in all.
struct Growth {
    const char* name;
    // Accounts opened in turn (numbers 1, 2, ...), each with what it holds;
    // those marked were ended before the growth (their memory on its way
    // back).
    struct Holding {
        uint32_t address;
        uint64_t bytes;
        bool ended;
    };
    std::vector<Holding> holding;
    // The growing account: a new one of this address.
    uint32_t address;
    uint64_t bytes;
    bool onlyWithRoom;
    bool granted;
    // Every account ended by the end, by number.
    std::vector<uint32_t> ended;
};

void PrintTo(const Growth& growth, std::ostream* out)
{
    *out << growth.name;
}

class AccountGrowth : public ConnectionAccountsTest, public testing::WithParamInterface<Growth> {};

// Where the growing account may not wait, a growth past a budget ends one
// account, the growing one: another's end would make room only once its
// memory is freed. Where it asks only for room, nobody is ended.
TEST_P(AccountGrowth, EndsOneAccountAtMost)
{
    const Growth& growth = GetParam();
    uint32_t number = 0;
    for (const Growth::Holding& h : growth.holding) {
        ConnectionAccount& account = open(h.address, ++number);
        ASSERT_TRUE(account.reserve(h.bytes));
        if (h.ended) {
            ASSERT_TRUE(account.end());
        }
    }
    ConnectionAccount& growing = open(growth.address, ++number);
    const bool granted = growth.onlyWithRoom ? growing.reserveIfRoom(growth.bytes) : growing.reserve(growth.bytes);
    EXPECT_EQ(granted, growth.granted);
    EXPECT_EQ(endedNumbers(), growth.ended);
    EXPECT_LE(limits.accounts().peakGranted(), 48 * MiB);
    if (growth.onlyWithRoom && !granted) {
        EXPECT_EQ(growing.held(), 0u);
        EXPECT_TRUE(growing.reserveIfRoom(grain)) << "refused only what does not fit";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountGrowth,
    testing::Values(Growth{"Fits", {{peerA, 20 * MiB, false}}, peerA, 10 * MiB, false, true, {}},
                    Growth{"PastTheAddressWhereAnotherHoldsMore", {{peerA, 20 * MiB, false}}, peerA, 16 * MiB, false,
                           false, {2}},
                    Growth{"PastTheAddressAsTheLargest", {{peerA, 1 * MiB, false}}, peerA, 40 * MiB, false, false, {2}},
                    Growth{"PastTheServerWhereAnotherAddressHoldsMore",
                           {{peerB, 30 * MiB, false}, {peerA, 10 * MiB, false}}, peerC, 10 * MiB, false, false, {3}},
                    Growth{"WhereRoomIsOnItsWayBack", {{peerA, 20 * MiB, true}}, peerA, 16 * MiB, false, false, {1, 2}},
                    Growth{"OnlyWithRoomPastTheAddress", {{peerA, 20 * MiB, false}}, peerA, 16 * MiB, true, false, {}},
                    Growth{"OnlyWithRoomPastTheServer", {{peerB, 30 * MiB, false}, {peerA, 10 * MiB, false}}, peerC,
                           10 * MiB, true, false, {}},
                    Growth{"OnlyWithRoomOnItsWayBack", {{peerA, 20 * MiB, true}}, peerA, 16 * MiB, true, false, {1}},
                    Growth{"OnlyWithRoomThatFits", {{peerA, 20 * MiB, false}}, peerA, 10 * MiB, true, true, {}}),
    [](const testing::TestParamInfo<Growth>& info) { return std::string(info.param.name); });

// An account that is ended or has left takes nothing more, not even where
// there is room; one that is open and within its grant takes it without the
// budgets.
TEST_F(ConnectionAccountsTest, OnlyAnOpenAccountReservesWhereThereIsRoom)
{
    ConnectionAccount& a1 = open(peerA, 1);
    ConnectionAccount& a2 = open(peerA, 2);
    ASSERT_TRUE(a1.reserveIfRoom(100));
    ASSERT_TRUE(a2.reserveIfRoom(100));
    EXPECT_TRUE(a1.end());
    a2.leave();
    EXPECT_FALSE(a1.reserveIfRoom(1));
    EXPECT_FALSE(a2.reserveIfRoom(1));
    a1.release(100);
    a2.release(100);
    EXPECT_TRUE(fits(open(peerA, 3), 32 * MiB - grain)) << "both gave their grants back";
}

} // namespace
