/*
 * Follows a log line from logPrintf, which filters by g_logLevel and formats the text, to the sink
 * in g_log, which writes it to the console, a file or the system's log. Both globals belong to the
 * whole process, so tests that log use a fixture that saves and restores them. The sinks are
 * locals of the tests and g_log does not own them, so nothing may be logged after a sink ends
 * until g_log is changed. Recording sinks and swapped stream buffers catch the output for
 * comparison.
 */
#include "platform/ConsoleLog.h"
#include "platform/EventLog.h"
#include "platform/FileLog.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <syslog.h>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/ErrorText.h"
#include "tests/platform/TemporaryFolder.h"

namespace {

// The line after its time stamp, or "<no time stamp>" when the line does not
// open with one of the form 2024-03-05 07:08:09.045 and a blank.
std::string withoutStamp(const std::string& line)
{
    const std::string shape = "####-##-## ##:##:##.### ";
    if (line.size() < shape.size())
        return "<no time stamp>";
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit() is undefined for negative values, which a plain
        // char can hold.
        bool ok = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok)
            return "<no time stamp>";
    }
    return line.substr(shape.size());
}

struct Line {
    int level;
    std::string text;
};

// Keeps what logPrintf passes on: the formatted text by itself, without time stamp or level word,
// so that tests can compare it exactly.
class RecordingLog : public AbstractLog {
public:
    std::vector<Line> lines;

protected:
    void write(int level, const std::string& text) override { lines.push_back({level, text}); }
};

// Installs a sink and a level for one test and puts the globals back after.
class LogGlobalsTest : public ::testing::Test {
protected:
    void install(AbstractLog* sink, int level)
    {
        g_log = sink;
        g_logLevel = level;
    }
    void TearDown() override
    {
        // The test body has ended by now and its sink is destroyed, so the pointer is only
        // replaced and never followed.
        g_log = m_savedLog;
        g_logLevel = m_savedLevel;
    }

private:
    // This runs when the fixture is built, before the test body: the former sink is remembered and
    // g_log stays null until a test installs its own.
    AbstractLog* m_savedLog = std::exchange(g_log, nullptr);
    int m_savedLevel = g_logLevel;
};

// Points HOME somewhere else for one scope.
class HomeFolder {
public:
    explicit HomeFolder(const std::string& path)
    {
        // The value is copied before setenv() runs, as that call may invalidate the pointer from
        // getenv().
        if (const char* home = std::getenv("HOME"))
            m_saved = home;
        setenv("HOME", path.c_str(), 1);
    }
    ~HomeFolder()
    {
        if (m_saved)
            setenv("HOME", m_saved->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Empty means that HOME was not set at all, which differs from HOME set to an empty text; the
    // destructor then removes the variable again.
    std::optional<std::string> m_saved;
};

// A last line without a line feed counts too: "a\nb" gives two lines, and an empty text gives
// none.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(LogTest, PrefixOfAGivenLocalTime)
{
    std::tm time{};
    // In std::tm years count from 1900 and months from 0, so month 2 is March.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 8;
    time.tm_sec = 9;
    EXPECT_EQ(AbstractLog::formatPrefix(2, time, 45), "2024-03-05 07:08:09.045 [warning] ");
    EXPECT_EQ(AbstractLog::formatPrefix(1, time, 0), "2024-03-05 07:08:09.000 [error] ");
    EXPECT_EQ(AbstractLog::formatPrefix(3, time, 999), "2024-03-05 07:08:09.999 [info] ");
    // Levels outside 1 to 3 get no word in brackets, just the time stamp and its blank.
    EXPECT_EQ(AbstractLog::formatPrefix(0, time, 45), "2024-03-05 07:08:09.045 ");
    EXPECT_EQ(AbstractLog::formatPrefix(4, time, 45), "2024-03-05 07:08:09.045 ");
    time.tm_year = 12345 - 1900;
    EXPECT_EQ(AbstractLog::formatPrefix(2, time, 45), "12345-03-05 07:08:09.045 [warning] ");
}

TEST_F(LogGlobalsTest, LevelFilterAndFormatting)
{
    RecordingLog sink;
    install(&sink, LogLevelWarning);
    logPrintf(1, "error %d", 1);
    logPrintf(2, "warning %s", "two");
    logPrintf(3, "info");
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0].level, 1);
    EXPECT_EQ(sink.lines[0].text, "error 1");
    EXPECT_EQ(sink.lines[1].text, "warning two");

    g_logLevel = LogLevelNone;
    logPrintf(1, "nothing at level 0");
    EXPECT_EQ(sink.lines.size(), 2u);
}

TEST_F(LogGlobalsTest, NoSinkMeansNothing)
{
    RecordingLog sink;
    install(nullptr, LogLevelInfo);
    for (int level = 1; level <= 3; ++level)
        logPrintf(level, "dropped %d", level);
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(LogGlobalsTest, LongTextIsCutAt1022Characters)
{
    RecordingLog sink;
    install(&sink, LogLevelInfo);
    std::string text(2000, 'x');
    logPrintf(3, "%s", text.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].text, text.substr(0, 1022));
}

TEST_F(LogGlobalsTest, ConsoleWritesOneFlushedLineToStandardOutput)
{
    ConsoleLog sink;
    install(&sink, LogLevelInfo);
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    logPrintf(3, "hello %d", 5450);
    // The stream must not keep pointing to captured, which ends with this test.
    std::cout.rdbuf(saved);
    EXPECT_EQ(withoutStamp(captured.str()), "[info] hello 5450\n");
}

namespace {

// Output that refuses every byte while it is full, like a full disk or a
// pipe that would block.
class FillingBuffer : public std::stringbuf {
public:
    bool full = false;

protected:
    // Taking 0 characters here, or returning end of file from overflow(), is how a stream buffer
    // reports failure; the stream then marks itself as bad.
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        return full ? 0 : std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override { return full ? traits_type::eof() : std::stringbuf::overflow(c); }
};

} // namespace

TEST_F(LogGlobalsTest, ConsoleLineAfterAFailedOneIsWritten)
{
    ConsoleLog sink;
    install(&sink, LogLevelInfo);
    FillingBuffer output;
    std::streambuf* saved = std::cout.rdbuf(&output);
    output.full = true;
    logPrintf(3, "lost");
    output.full = false;
    // The lost line left std::cout in a failed state, in which it refuses further output. This
    // line gets through only if the sink does not let that state last.
    logPrintf(3, "kept");
    std::cout.rdbuf(saved);
    std::cout.clear();
    EXPECT_EQ(withoutStamp(output.str()), "[info] kept\n");
}

TEST_F(LogGlobalsTest, FileLogDefaultNameUnderHomeIsAppendedTo)
{
    TemporaryFolder home;
    // HOME has to change before a FileLog is built, as the default name is formed from it.
    // Declared after the folder, this object is destroyed first, so HOME is restored before the
    // folder goes.
    HomeFolder pointHome(home.path().string());
    const std::string expected = home.file("zolma/zolma.log");
    {
        FileLog sink;
        EXPECT_EQ(sink.fileName(), expected);
        install(&sink, LogLevelInfo);
        logPrintf(2, "first");
        EXPECT_EQ(linesOf(readWholeFile(expected)).size(), 1u) << "on disk when logPrintf returns";
        // The sink ends with this block, so g_log must let go of it first. The second block opens
        // the same file anew and has to add to it.
        g_log = nullptr;
    }
    {
        FileLog sink;
        install(&sink, LogLevelInfo);
        logPrintf(1, "second");
        g_log = nullptr;
    }
    std::vector<std::string> lines = linesOf(readWholeFile(expected));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(withoutStamp(lines[0]), "[warning] first");
    EXPECT_EQ(withoutStamp(lines[1]), "[error] second");
}

TEST_F(LogGlobalsTest, FileLogLinesOfManyThreadsNeverMix)
{
    TemporaryFolder folder;
    const std::string path = folder.file("logs/nested/server.log");
    FileLog sink(path);
    install(&sink, LogLevelInfo);
    constexpr int threadCount = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                logPrintf(3, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> lines = linesOf(readWholeFile(path));
    ASSERT_EQ(lines.size(), size_t{threadCount * perThread});
    std::vector<int> counts(threadCount, 0);
    for (const std::string& text : lines) {
        int thread = -1;
        int index = -1;
        int end = 0;
        std::string rest = withoutStamp(text);
        // The %n stores how many characters were read so far and does not count in the result,
        // hence 2. The blank before it skips the space, so end is the position of the first filler
        // letter.
        ASSERT_EQ(std::sscanf(rest.c_str(), "[info] thread %d line %d %n", &thread, &index, &end), 2) << text;
        ASSERT_TRUE(thread >= 0 && thread < threadCount) << text;
        ASSERT_EQ(rest.substr(end), std::string(100, 'a' + thread)) << text;
        // Each counter holds the index expected next from its thread. With 4 * 200 = 800 lines in
        // the file, this also shows that none is missing or doubled.
        EXPECT_EQ(index, counts[thread]++) << "a thread's lines keep their order";
    }
}

TEST(FileLogTest, TheFileIsNotInheritedByPrograms)
{
    TemporaryFolder folder;
    const std::string path = folder.file("zolma.log");
    FileLog sink(path);
    // The links in /proc name the resolved path, so symbolic links in the temporary path have to
    // be resolved before comparing.
    const std::filesystem::path target = std::filesystem::canonical(path);
    int flags = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that cannot be read as a link gives an empty path
        // instead of an exception and simply does not match.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == target)
            flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
    ASSERT_NE(flags, -1) << "no descriptor of the log file";
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(FileLogTest, Failures)
{
    TemporaryFolder folder;
    const std::string file = folder.write("plain", "x");
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { FileLog sink(file + "/below/zolma.log"); }), "Failed to create directory");
    std::filesystem::create_directory(folder.file("adir"));
    // The name is taken by a folder, so its parent exists and the failure comes from opening the
    // file.
    EXPECT_EQ(errorTextOf<std::runtime_error>([&] { FileLog sink(folder.file("adir")); }), "Couldn't open log file");
}

namespace {

// Replaces only the last step, so the choice of priority and the making of the line are still
// those of EventLog.
class RecordingEventLog : public EventLog {
public:
    std::vector<std::pair<int, std::string>> reports;

protected:
    void report(int priority, const std::string& line) override { reports.emplace_back(priority, line); }
};

} // namespace

TEST_F(LogGlobalsTest, EventLogReportsTheWholeLineAtItsPriority)
{
    RecordingEventLog sink;
    install(&sink, LogLevelInfo);
    logPrintf(1, "failed %s", "here");
    logPrintf(2, "careful");
    logPrintf(3, "note");
    logPrintf(0, "never");
    logPrintf(-1, "never");
    logPrintf(-2, "odd");
    // Six calls give four reports: levels 0 and -1 are dropped even at the most talkative setting
    // used here, while -2 passes as a notice without a level word.
    ASSERT_EQ(sink.reports.size(), 4u);
    EXPECT_EQ(sink.reports[0].first, LOG_ERR);
    EXPECT_EQ(withoutStamp(sink.reports[0].second), "[error] failed here");
    EXPECT_EQ(sink.reports[1].first, LOG_WARNING);
    EXPECT_EQ(sink.reports[2].first, LOG_INFO);
    EXPECT_EQ(sink.reports[3].first, LOG_NOTICE);
    EXPECT_EQ(withoutStamp(sink.reports[3].second), "odd");
}
