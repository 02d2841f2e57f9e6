/*
 * Splits a log line into stamp, level and text by matching a fixed prefix, then searching for the
 * end of the level; a line that fails a check yields nothing.
 */
#include "tests/system/LogLine.h"

#include <cctype>

namespace systest {

namespace {

// Whether text holds `count` decimal digits at `at`.
bool digits(const std::string& text, size_t at, size_t count)
{
    if (at + count > text.size())
        return false;
    for (size_t i = at; i < at + count; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    }
    return true;
}

// Whether text continues at `at` with the pattern, where 'd' stands for a digit.
bool matches(const std::string& text, size_t at, const std::string& pattern)
{
    if (at + pattern.size() > text.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[at + i];
        if (pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) == 0 : c != pattern[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<LogLine> parseLogLine(const std::string& line)
{
    size_t yearDigits = 0;
    // The year may have any number of digits; the bounds check in digits() ends the loop at the
    // end of the line.
    while (digits(line, yearDigits, 1))
        ++yearDigits;
    if (yearDigits == 0 || !matches(line, yearDigits, "-dd-dd dd:dd:dd.ddd ["))
        return std::nullopt;
    // The pattern has 21 characters, the last two being " [": with a four-digit year the stamp is
    // 23 characters long and the level starts at index 25.
    const size_t levelStart = yearDigits + 21;
    // The first "] " ends the level, so later brackets stay in the text.
    const size_t levelEnd = line.find("] ", levelStart);
    if (levelEnd == std::string::npos)
        return std::nullopt;
    LogLine result;
    result.stamp = line.substr(0, yearDigits + 19);
    result.level = line.substr(levelStart, levelEnd - levelStart);
    result.text = line.substr(levelEnd + 2);
    if (result.level != "error" && result.level != "warning" && result.level != "info")
        return std::nullopt;
    return result;
}

} // namespace systest
