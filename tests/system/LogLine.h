#pragma once

#include <optional>
#include <string>

namespace systest {

// One line of the server's console log:
// "YYYY-MM-DD hh:mm:ss.mmm [level] text".
struct LogLine {
    std::string stamp; // the time stamp without its blank
    std::string level; // "error", "warning" or "info"
    std::string text;
};

// Nothing when the line is not of that form.
std::optional<LogLine> parseLogLine(const std::string& line);

} // namespace systest
