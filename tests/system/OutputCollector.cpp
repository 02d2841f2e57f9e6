/*
 * A thread appends what it reads from a descriptor to shared text and splits off the lines, under
 * one mutex. Waiting calls sleep on the condition variable, which is notified after each chunk and
 * at the end. An eventfd lets the destructor stop the thread while a writer still holds the pipe
 * open.
 */
#include "tests/system/OutputCollector.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace systest {

OutputCollector::OutputCollector(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC))
{
    if (wake_ < 0) {
        close(fd_);
        throw std::runtime_error("eventfd() failed");
    }
    thread_ = std::thread([this] { run(); });
}

OutputCollector::~OutputCollector()
{
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // run() uses both descriptors, so they are closed only after the join.
    thread_.join();
    close(wake_);
    close(fd_);
}

void OutputCollector::run()
{
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the pipe, so a stop wins over output still unread.
        if (fds[1].revents != 0)
            break;
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<size_t>(count));
        // An unfinished line waits for its newline: "ab\ncd" stores "ab" and sets lineStart_ to 3.
        // A last line without newline stays in text_ only.
        for (size_t end = text_.find('\n', lineStart_); end != std::string::npos; end = text_.find('\n', lineStart_)) {
            lines_.push_back(text_.substr(lineStart_, end - lineStart_));
            lineStart_ = end + 1;
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::optional<size_t> OutputCollector::waitForLine(const LineTest& test, std::chrono::milliseconds deadline,
                                                   size_t from) const
{
    std::unique_lock lock(mutex_);
    const auto end = std::chrono::steady_clock::now() + deadline;
    size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            // The test runs with the mutex held, so it must not call this collector.
            if (test(lines_[next]))
                return next;
        }
        // Lines may arrive between the timeout and getting the mutex back, hence one last scan
        // from where the first stopped.
        if (ended_ || changed_.wait_until(lock, end) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next) {
                if (test(lines_[next]))
                    return next;
            }
            return std::nullopt;
        }
    }
}

bool OutputCollector::waitForEnd(std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return ended_; });
}

std::vector<std::string> OutputCollector::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string OutputCollector::text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

} // namespace systest
