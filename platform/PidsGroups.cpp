/*
 * Picks the lines that can name a pids group out of the cgroup text and skips the others, so the
 * result may be empty.
 */
#include "platform/PidsGroups.h"

#include <sstream>

std::vector<PidsGroups::Group> PidsGroups::of(const std::string& cgroupText, const std::string& root)
{
    std::vector<Group> own;
    std::vector<Group> unified;
    std::istringstream lines(cgroupText);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        // A line without two colons is skipped; without a first one, the second search starts
        // again at 0 and finds none either.
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Only the first two colons separate fields, so a path may contain more.
        const std::string path = line.substr(second + 1);
        if (controllers == "pids")
            own.push_back({root + "/pids", path});
        else if (controllers.empty() && line.compare(0, first, "0") == 0)
            unified.push_back({root, path});
    }
    own.insert(own.end(), unified.begin(), unified.end());
    return own;
}
