/*
 * Moves a holder's reservation to a new total by passing only the difference to the budget.
 */
#include "platform/BudgetReservation.h"

namespace Qorvan::ZAMP {

bool BudgetReservation::holdExactly(uint64_t bytes)
{
    if (!m_budget) {
        m_bytes = bytes;
        return true;
    }
    // Holding 100 and asking for 160 reserves 60; a refusal returns before m_bytes changes.
    if (bytes > m_bytes && !m_budget->reserve(bytes - m_bytes))
        return false;
    if (bytes < m_bytes)
        m_budget->release(m_bytes - bytes);
    m_bytes = bytes;
    return true;
}

void BudgetReservation::giveBack(ConnectionBudget* budget, uint64_t bytes)
{
    if (budget && bytes != 0)
        budget->release(bytes);
}

} // namespace Qorvan::ZAMP
