#include "platform/ConsoleLog.h"

#include <iostream>

void ConsoleLog::write(int level, const std::string& text)
{
    writePrefix(level, std::cout);
    std::cout << text << std::endl;
    // A failed line (no space, a pipe that would block or whose reader has
    // gone) is dropped; without the reset the stream would refuse every
    // later line.
    std::cout.clear();
}
