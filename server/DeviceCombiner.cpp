#include "server/DeviceCombiner.h"

#include <exception>
#include <list>
#include <string>

#include "instrument/libqorvan.h"
#include "platform/Log.h"
#include "server/DeviceListQueries.h"
#include "server/ZOLMAConfig.h"

namespace {

// Handles opened for one attempt at combining a group; closed again unless
// the attempt succeeded, when the combined instrument holds them.
class MemberHandles {
public:
    MemberHandles() = default;
    MemberHandles(const MemberHandles&) = delete;
    MemberHandles& operator=(const MemberHandles&) = delete;
    ~MemberHandles()
    {
        for (QvHandle handle : m_handles)
            ObjClose(handle);
    }

    void add(QvHandle handle) { m_handles.push_back(handle); }
    const std::vector<QvHandle>& handles() const { return m_handles; }
    void keep() { m_handles.clear(); }

private:
    std::vector<QvHandle> m_handles;
};

} // namespace

DeviceCombiner::DeviceCombiner(ZOLMAConfig& configuration)
    : m_config(configuration)
{
}

bool DeviceCombiner::hasGroups() const
{
    const auto lock = m_config.sharedLock();
    return !m_config.data().combine.empty();
}

void DeviceCombiner::combine()
{
    m_event.reset();
    if (listedDeviceCount() < 2)
        return;
    std::list<std::vector<uint32_t>> groups;
    {
        const auto lock = m_config.sharedLock();
        groups = m_config.data().combine;
    }
    for (const std::vector<uint32_t>& group : groups) {
        if (m_failedGroups.count(group))
            continue;
        try {
            combineGroup(group);
        } catch (const std::exception&) {
            // The group is skipped; the next attempt comes with the next
            // disconnect or added instrument.
        }
    }
}

void DeviceCombiner::listChanged()
{
    if (m_failedGroups.empty())
        return;
    m_failedGroups.clear();
    m_event.set();
}

void DeviceCombiner::combineGroup(const std::vector<uint32_t>& group)
{
    // The library's statuses are not judged here: a group that cannot be
    // opened is skipped without a word. A member in use may be free at the
    // next disconnect; one that the library says can be opened but does not
    // open (it wants a key) will not open until the list changes.
    for (uint32_t serialNumber : group) {
        if (!LstDevCanOpen(QV_IDKIND_SERIAL, serialNumber, QV_DEVICETYPE_OSCILLOSCOPE))
            return;
    }
    MemberHandles members;
    for (uint32_t serialNumber : group) {
        const QvHandle handle = LstOpenDevice(QV_IDKIND_SERIAL, serialNumber, QV_DEVICETYPE_OSCILLOSCOPE);
        if (handle == 0) {
            // Taken by another program since it was asked: it may be free
            // at the next disconnect, as a member found in use is.
            if (LstDevCanOpen(QV_IDKIND_SERIAL, serialNumber, QV_DEVICETYPE_OSCILLOSCOPE))
                m_failedGroups.insert(group);
            return;
        }
        members.add(handle);
    }
    if (LstCreateCombinedDevice(members.handles().data(), uint32_t(members.handles().size())) != 0) {
        members.keep();
        return;
    }
    m_failedGroups.insert(group);
    std::string text = "Combining ";
    for (size_t i = 0; i < group.size(); ++i)
        text += (i ? ", " : "") + std::to_string(group[i]);
    text += " failed!";
    logPrintf(LogLevelError, "%s", text.c_str());
}
