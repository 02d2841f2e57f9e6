#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition until it holds, for up to a minute: for what a thread
// of the system's own does when it comes to run.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
