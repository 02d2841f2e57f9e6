#pragma once

#include <cstdint>

#include "platform/ConnectionBudget.h"

namespace Qorvan::ZAMP {

// Bytes that one holder keeps reserved against a connection's budget: held
// before the memory they stand for is taken, given back when it is freed or
// the holder goes. Without a budget every reservation succeeds and nothing is
// counted.
class BudgetReservation {
public:
    explicit BudgetReservation(ConnectionBudget* budget)
        : m_budget(budget)
    {
    }
    ~BudgetReservation() { holdExactly(0); }
    BudgetReservation(const BudgetReservation&) = delete;
    BudgetReservation& operator=(const BudgetReservation&) = delete;

    // Holds that many bytes in all: reserves what is missing, or gives back
    // what is beyond. False when the budget refuses; what was held stays.
    bool holdExactly(uint64_t bytes);
    // Hands that many of the held bytes to memory that keeps them from now
    // on and gives them back itself when it is freed (giveBack).
    void handOver(uint64_t bytes) { m_bytes -= bytes; }
    // Holds, beside its own, bytes that another holder reserved on the same
    // budget and handed over.
    void adopt(uint64_t bytes) { m_bytes += bytes; }
    uint64_t bytes() const { return m_bytes; }

    // Gives back bytes handed over before, once their memory is freed.
    static void giveBack(ConnectionBudget* budget, uint64_t bytes);

private:
    ConnectionBudget* const m_budget;
    uint64_t m_bytes = 0;
};

} // namespace Qorvan::ZAMP
