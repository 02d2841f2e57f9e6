#include "bench/soak/ServerLog.h"

#include "tests/system/LogLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace soak {

namespace {

constexpr size_t kMostTexts = 100;

std::string withoutNumbers(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            result += c;
        else if (result.empty() || result.back() != '#')
            result += '#';
    }
    return result;
}

} // namespace

void ServerLog::update()
{
    if (!in_.is_open())
        in_.open(path_);
    in_.clear(); // past the end of the file as it was; it may have grown since
    std::string chunk;
    while (std::getline(in_, chunk)) {
        if (in_.eof()) {
            partial_ += chunk; // the server has not finished the line yet
            break;
        }
        count(partial_ + chunk);
        partial_.clear();
    }
}

void ServerLog::count(const std::string& line)
{
    const std::optional<systest::LogLine> log = systest::parseLogLine(line);
    if (!log || log->level == "info")
        return;
    ++(log->level == "error" ? errors_ : warnings_);
    const std::string text = "[" + log->level + "] " + withoutNumbers(log->text);
    if (texts_.count(text) != 0 || texts_.size() < kMostTexts)
        ++texts_[text];
}

void ServerLog::print() const
{
    std::vector<std::pair<std::string, long>> rows(texts_.begin(), texts_.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("server log: %ld errors, %ld warnings%s\n", errors_, warnings_, rows.empty() ? "" : ":");
    for (const auto& [text, count] : rows)
        std::printf("  %8ld  %s\n", count, text.c_str());
}

} // namespace soak
