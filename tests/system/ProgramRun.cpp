/*
 * Runs a child with its two outputs on pipes of their own, each read by a collector that is set up
 * before the child starts.
 */
#include "tests/system/ProgramRun.h"

#include "tests/system/OutputCollector.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace systest {

namespace {

constexpr auto kRunDeadline = std::chrono::seconds(120);

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2() failed");
    return {fds[0], fds[1]};
}

} // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const Environment& env)
{
    const Pipe out = makePipe();
    const Pipe err = makePipe();
    OutputCollector outText(out.read);
    OutputCollector errText(err.read);
    ProgramResult result;
    {
        ChildProcess child(argv, env, out.write, err.write);
        // A pipe reads as ended only when its last write end is closed, so the parent's copies
        // must go too.
        close(out.write);
        close(err.write);
        result.exitCode = child.waitForExit(kRunDeadline);
    }
    // The child's exit does not mean that its last output has been read.
    outText.waitForEnd(std::chrono::seconds(10));
    errText.waitForEnd(std::chrono::seconds(10));
    result.out = outText.text();
    result.err = errText.text();
    return result;
}

} // namespace systest
