/*
 * Holds device records in a deque between the threads that post them and the loop that takes them.
 * A can-open record's key stays in the waiting set just as long as the record stays in the deque.
 * The event is set and reset under the mutex, so a post cannot slip between a take's reset and its
 * look at the records.
 */
#include "server/DeviceEventQueue.h"

#include <algorithm>

void DeviceEventQueue::post(const DeviceEvent& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (record.kind == DeviceEvent::CanOpenChanged && !m_waitingCanOpen.insert(canOpenKey(record)).second)
        return;
    m_records.push_back(record);
    m_event.set();
}

std::vector<DeviceEvent> DeviceEventQueue::take(size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_event.reset();
    // A count of 0 still takes one. With five waiting and a count of 3, two remain and the event
    // is set again.
    const size_t taken = std::min(std::max<size_t>(count, 1), m_records.size());
    std::vector<DeviceEvent> batch(m_records.begin(), m_records.begin() + std::ptrdiff_t(taken));
    m_records.erase(m_records.begin(), m_records.begin() + std::ptrdiff_t(taken));
    for (const DeviceEvent& record : batch) {
        if (record.kind == DeviceEvent::CanOpenChanged)
            m_waitingCanOpen.erase(canOpenKey(record));
    }
    if (!m_records.empty())
        m_event.set();
    return batch;
}

void DeviceEventQueue::ignoreRemoval(uint32_t serialNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ignoredRemovals.push_back(serialNumber);
}

bool DeviceEventQueue::takeIgnoredRemoval(uint32_t serialNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto removed = std::find(m_ignoredRemovals.begin(), m_ignoredRemovals.end(), serialNumber);
    if (removed == m_ignoredRemovals.end())
        return false;
    m_ignoredRemovals.erase(removed);
    return true;
}
