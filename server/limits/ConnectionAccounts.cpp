/*
 * Decides, under one mutex, which accounts may grow and which are ended when a budget is full. A
 * growth enters by grant or grantIfRoom, is measured by room against the sums of its address and
 * of the server, and is booked by take; trimGrant and close book the way back through giveBack. An
 * account that is ended or leaves passes through stopGrowing, which adds its grant to the
 * returning sums, so giveBack must from then on lower those too. A caller told to wait passes the
 * return count from grant to waitForRoom and then has to ask grant again.
 */
#include "server/limits/ConnectionAccounts.h"

#include <algorithm>

using State = ConnectionAccount::State;

ConnectionAccounts::ConnectionAccounts(uint64_t perPeer, uint64_t total)
    : m_perPeer(perPeer)
    , m_total(total)
{
}

// The result is strictly above what is held: 65,535 bytes give one grain of 65,536, while 65,536
// bytes give two.
uint64_t ConnectionAccounts::grantFor(uint64_t held)
{
    // What is held, rounded up to a grain with more than nothing to spare.
    return (held / ConnectionAccount::grain + 1) * ConnectionAccount::grain;
}

ConnectionAccounts::Held ConnectionAccounts::peerHeld(uint32_t address) const
{
    // Looked up with find, so that asking about an address without a grant adds no entry; it reads
    // as zeros.
    const auto peer = m_peers.find(address);
    return peer != m_peers.end() ? peer->second : Held{};
}

ConnectionAccounts::Outcome ConnectionAccounts::grant(ConnectionAccount& account, bool mayWait)
{
    Outcome outcome{Decision::Refused, {}};
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each pass that neither grants, waits nor refuses ends one open account, so the loop runs out
    // of accounts to end at the latest when the growing one is chosen; the next pass then finds it
    // not open and refuses.
    for (;;) {
        if (account.m_state != State::Open)
            return outcome;
        // Read once: the account's other threads reserve and free meanwhile.
        const uint64_t held = account.m_held;
        const uint64_t granted = account.m_granted;
        // Another thread of the account may have been granted it meanwhile.
        if (held <= granted) {
            outcome.decision = Decision::Granted;
            return outcome;
        }
        // More than held, which is more than granted.
        const uint64_t more = grantFor(held) - granted;
        if (grantNow(account, granted, more)) {
            outcome.decision = Decision::Granted;
            return outcome;
        }
        const Room peer = room(account, more, Budget::Peer);
        const Room all = room(account, more, Budget::All);
        const Budget budget = tighter(peer, all);
        if (!mayWait) {
            endAccount(account, budget, outcome);
            return outcome;
        }
        // The count is read under the same lock as the room, so a grant given back before the
        // caller reaches waitForRoom is not missed.
        if (peer != Room::None && all != Room::None) {
            outcome.decision = Decision::Wait;
            outcome.returnCount = m_returnCount;
            return outcome;
        }
        // With 256 KiB for the address, A granted 192 and B 64, B holding 70 asks for 64 more. A's
        // 192 beats B's 128, so A is ended; the next pass finds 256 - 192 + 64 within the budget
        // and says Wait, if the server's budget agrees.
        endAccount(*largest(account, more, budget), budget, outcome);
    }
}

bool ConnectionAccounts::grantIfRoom(ConnectionAccount& account, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state != State::Open)
        return false;
    const uint64_t held = account.m_held.fetch_add(bytes) + bytes;
    const uint64_t granted = account.m_granted;
    if (held <= granted || grantNow(account, granted, grantFor(held) - granted))
        return true;
    account.m_held.fetch_sub(bytes);
    return false;
}

bool ConnectionAccounts::grantNow(ConnectionAccount& account, uint64_t granted, uint64_t more)
{
    // Both budgets are checked before either sum changes, so a refusal has nothing to undo.
    if (room(account, more, Budget::Peer) != Room::Now || room(account, more, Budget::All) != Room::Now)
        return false;
    account.m_granted = granted + more;
    take(account, more);
    return true;
}

bool ConnectionAccounts::waitForRoom(const ConnectionAccount& account, uint64_t returnCount,
                                     std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate compares counts because wake-ups also come from other accounts that stop
    // growing. True does not promise room, only that asking again is worthwhile.
    return m_changed.wait_until(lock, deadline,
                                [&] { return account.m_state != State::Open || m_returnCount != returnCount; });
}

// The grant is lowered to what is kept, and then read again: a reservation
// under way that read the old grant before it was lowered is seen by the
// second read of what the account holds, and stays granted, as far as the
// old grant went; one that reads the lowered grant asks for a grant of its
// own.
void ConnectionAccounts::trimGrant(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t granted = account.m_granted;
    if (account.m_state == State::Closed || granted == 0)
        return;
    // An open account keeps about a grain spare, one that is not open only
    // what it holds.
    const bool open = account.m_state == State::Open;
    // An open account granted 192 KiB and holding 70 keeps 128; one that is ending keeps 70. The
    // cap at the old grant matters while a reservation has pushed the held bytes above it: a trim
    // must not raise a grant without checking the budgets.
    const auto keptFor = [&](uint64_t held) { return std::min(granted, open ? grantFor(held) : held); };
    uint64_t kept = keptFor(account.m_held);
    if (kept == granted)
        return;
    account.m_granted = kept;
    kept = std::max(kept, keptFor(account.m_held));
    account.m_granted = kept;
    giveBack(account, granted - kept);
}

bool ConnectionAccounts::end(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state != State::Open)
        return false;
    stopGrowing(account, State::Ending);
    return true;
}

void ConnectionAccounts::leave(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An account already ending stays so, and its grant is not added to returning a second time.
    if (account.m_state == State::Open)
        stopGrowing(account, State::Leaving);
}

void ConnectionAccounts::close(ConnectionAccount& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (account.m_state == State::Closed)
        return;
    // Must come before the state changes: giveBack takes bytes off returning for an account that
    // is not open, and an open one never added any there.
    giveBack(account, account.m_granted);
    account.m_granted = 0;
    account.m_state = State::Closed;
    m_holding.erase(&account);
    // giveBack notifies nobody when the grant was 0, yet a reservation of this account may still
    // be waiting.
    m_changed.notify_all();
}

uint64_t ConnectionAccounts::peakGranted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakGranted;
}

ConnectionAccounts::Room ConnectionAccounts::room(const ConnectionAccount& account, uint64_t more,
                                                  Budget budget) const
{
    const Held held = budget == Budget::Peer ? peerHeld(account.m_peerAddress) : Held{m_allGranted, m_allReturning};
    const uint64_t limit = budget == Budget::Peer ? m_perPeer : m_total;
    if (held.granted + more <= limit)
        return Room::Now;
    // With a limit of 512, 500 granted, 40 of it returning and 20 more wanted, 520 is too much now
    // but 480 fits later.
    return held.granted - held.returning + more <= limit ? Room::OnceReturned : Room::None;
}

ConnectionAccounts::Budget ConnectionAccounts::tighter(Room peer, Room all)
{
    // Relies on the order of Room's values, from Now up to None.
    return peer >= all ? Budget::Peer : Budget::All;
}

ConnectionAccount* ConnectionAccounts::largest(ConnectionAccount& account, uint64_t more, Budget budget) const
{
    const uint32_t address = budget == Budget::Peer ? account.m_peerAddress : largestAddress(account, more);
    // The growing account wins a tie: what is held already stays.
    const bool own = address == account.m_peerAddress;
    ConnectionAccount* found = own ? &account : nullptr;
    uint64_t most = own ? account.m_granted + more : 0;
    for (ConnectionAccount* other : m_holding) {
        if (other->m_state != State::Open || other == &account || other->m_peerAddress != address)
            continue;
        if (!found || other->m_granted > most) {
            found = other;
            most = other->m_granted;
        }
    }
    return found ? found : &account;
}

uint32_t ConnectionAccounts::largestAddress(const ConnectionAccount& account, uint64_t more) const
{
    const Held own = peerHeld(account.m_peerAddress);
    uint32_t found = account.m_peerAddress;
    // Returning memory is left out, since it comes back without ending anybody.
    uint64_t most = own.granted - own.returning + more;
    for (const auto& [address, held] : m_peers) {
        if (held.granted - held.returning > most) {
            found = address;
            most = held.granted - held.returning;
        }
    }
    return found;
}

void ConnectionAccounts::endAccount(ConnectionAccount& account, Budget budget, Outcome& outcome)
{
    // For a growing account, the held bytes still include the refused reservation, which reserve
    // takes off only afterwards.
    outcome.ended.push_back({account.m_clientNumber, account.m_peerAddress, account.m_held, budget});
    stopGrowing(account, State::Ending);
}

void ConnectionAccounts::stopGrowing(ConnectionAccount& account, State state)
{
    account.m_state = state;
    // Without this check, operator[] would add an entry for an address that has no grant, and
    // giveBack would not remove it.
    if (account.m_granted != 0) {
        m_peers[account.m_peerAddress].returning += account.m_granted;
        m_allReturning += account.m_granted;
    }
    // Called with the mutex held, so an owner that called back into the accounts from here would
    // deadlock.
    if (state == State::Ending && account.m_owner)
        account.m_owner->endSoon();
    // A reservation of the account that waits gives up.
    m_changed.notify_all();
}

void ConnectionAccounts::take(ConnectionAccount& account, uint64_t bytes)
{
    m_holding.insert(&account);
    m_peers[account.m_peerAddress].granted += bytes;
    m_allGranted += bytes;
    // The peak counts grants, spare grains included, not the bytes in use.
    m_peakGranted = std::max(m_peakGranted, m_allGranted);
}

void ConnectionAccounts::giveBack(ConnectionAccount& account, uint64_t bytes)
{
    if (bytes == 0)
        return;
    const auto peer = m_peers.find(account.m_peerAddress);
    if (account.m_state != State::Open) {
        peer->second.returning -= bytes;
        m_allReturning -= bytes;
    }
    ++m_returnCount;
    // Woken threads need the mutex that the caller still holds, so they see the sums only once
    // both are lowered.
    m_changed.notify_all();
    peer->second.granted -= bytes;
    m_allGranted -= bytes;
    // Returning is part of granted, so it is 0 here as well and nothing is lost with the entry.
    if (peer->second.granted == 0)
        m_peers.erase(peer);
}
