#include "platform/ConsoleLog.h"

#include <iostream>

void ConsoleLog::write(int level, const std::string& text)
{
    writePrefix(level, std::cout);
    std::cout << text << std::endl;
}
