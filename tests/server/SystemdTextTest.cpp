#include "server/SystemdText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string escaped;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

class SystemdTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(SystemdTextTest, EscapesWhatSystemdWouldRefuse)
{
    EXPECT_EQ(escapeForSystemd(GetParam().text), GetParam().escaped);
}

// Every byte of a sequence that is not a character systemd takes is written
// on its own; what follows it is judged afresh.
INSTANTIATE_TEST_SUITE_P(
    SystemdText, SystemdTextTest,
    testing::Values(
        TextCase{"Ascii", "/etc/zolma %n $HOME \\ \" ~", "/etc/zolma %n $HOME \\ \" ~"},
        TextCase{"ControlCharacters", "a\nb\tc\x7f" "d\x01", "a\\x0ab\\x09c\\x7fd\\x01"},
        TextCase{"EveryLength", "\xc2\x80 \xc3\xbc \xe2\x82\xac \xef\xbf\xbd \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbd",
                 "\xc2\x80 \xc3\xbc \xe2\x82\xac \xef\xbf\xbd \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbd"},
        TextCase{"Latin1", "gr\xfc\xdf" "e", "gr\\xfc\\xdf" "e"},
        TextCase{"StrayContinuation", "\x80x\xbf", "\\x80x\\xbf"},
        TextCase{"CutShort", "\xe2\x82 \xf0\x9f\x98", "\\xe2\\x82 \\xf0\\x9f\\x98"},
        TextCase{"CutShortAtTheEnd", "x\xc3", "x\\xc3"},
        TextCase{"LeadThenAscii", "\xe2x\xc3\xbc", "\\xe2x\xc3\xbc"},
        TextCase{"Overlong", "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
                 "\\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        TextCase{"BeyondTheLastCodePoint", "\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff",
                 "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80 \\xff"},
        TextCase{"Surrogate", "\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
        TextCase{"Noncharacters", "\xef\xb7\x90 \xef\xb7\xaf \xef\xbf\xbe \xef\xbf\xbf \xf0\x9f\xbf\xbe",
                 "\\xef\\xb7\\x90 \\xef\\xb7\\xaf \\xef\\xbf\\xbe \\xef\\xbf\\xbf \\xf0\\x9f\\xbf\\xbe"},
        TextCase{"NextToNoncharacters", "\xef\xb7\x8f\xef\xb7\xb0\xef\xbf\xbd",
                 "\xef\xb7\x8f\xef\xb7\xb0\xef\xbf\xbd"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

} // namespace
