#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/platform/TemporaryFolder.h"

// Writes an executable shell script; its full path.
inline std::string writeScript(const TemporaryFolder& folder, const std::string& name, const std::string& body)
{
    const std::string path = folder.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// The lines of a file; none when it does not exist.
inline std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream text(readWholeFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Sets an environment variable for the lifetime of the object and puts the
// earlier value back after it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* earlier = std::getenv(name))
            m_earlier = earlier;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_earlier)
            setenv(m_name, m_earlier->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_earlier;
};

// The result of a call that may throw, with what it wrote on standard output.
struct Outcome {
    std::string output;
    std::string error; // the exception's text; empty when none was thrown
};

template <typename Call>
Outcome outcomeOf(Call call)
{
    Outcome outcome;
    testing::internal::CaptureStdout();
    try {
        call();
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    outcome.output = testing::internal::GetCapturedStdout();
    return outcome;
}
