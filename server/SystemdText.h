#pragma once

#include <string>

// A text for systemd, in a unit file or a notification: both are read line by
// line, and systemd ignores a unit file assignment or a status text that is
// not clean UTF-8. Every control character (a line end among them) and every
// byte that is not part of a character systemd takes is written as \xhh; the
// rest is kept as it is. systemd takes the shortest form of a code point up to
// U+10FFFF that is neither a UTF-16 surrogate nor a noncharacter (U+FDD0 to
// U+FDEF, U+xFFFE, U+xFFFF).
std::string escapeForSystemd(const std::string& text);
