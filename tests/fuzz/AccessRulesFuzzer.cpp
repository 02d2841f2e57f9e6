// The access-rule parser and the address parser it shares with the
// interface names, on any text up to its first NUL (texts come from the
// configuration as C strings).
//
// Checks both against a reference written from the rule itself: an address
// is four decimal numbers 0-255 joined by dots, each without a leading zero,
// and nothing else, the all-ones address refused; a rule is an address, one
// slash and a prefix of decimal digits up to 32, a slash at the very end
// starting no further part. An accepted address prints as its own text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/IPv4Address.h"
#include "server/ZOLMAConfig.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::optional<uint32_t> referenceAddress(const std::string& text)
{
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= text.size() || text[at++] != '.'))
            return std::nullopt;
        const size_t start = at;
        unsigned value = 0;
        while (at < text.size() && isDigit(text[at]) && at - start < 3)
            value = value * 10 + unsigned(text[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        address = address << 8 | value;
    }
    if (at != text.size() || address == 0xFFFFFFFF)
        return std::nullopt;
    return address;
}

struct Rule {
    uint32_t network;
    uint32_t mask;
};

std::optional<Rule> referenceRule(std::string text)
{
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    const size_t slash = text.find('/');
    if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    const std::optional<uint32_t> network = referenceAddress(text.substr(0, slash));
    const std::string prefix = text.substr(slash + 1);
    if (!network || prefix.empty())
        return std::nullopt;
    unsigned length = 0;
    for (char c : prefix) {
        if (!isDigit(c) || (length = length * 10 + unsigned(c - '0')) > 32)
            return std::nullopt;
    }
    return Rule{*network, length == 0 ? 0 : ~uint32_t{0} << (32 - length)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));

    uint32_t address = 0xDEADBEEF;
    const std::optional<uint32_t> expected = referenceAddress(text);
    fuzzCheck(parseIPv4Address(text.c_str(), &address) == expected.has_value(), "an address accepted wrongly");
    fuzzCheck(expected ? address == *expected : address == 0xDEADBEEF, "an address parsed to another value");
    if (expected)
        fuzzCheck(ipv4AddressToString(address) == text, "an accepted address that is not in its own form");

    ZOLMAConfig::AccessRule rule;
    const std::optional<Rule> reference = referenceRule(text);
    fuzzCheck(ZOLMAConfig::parseCidr(text, rule) == reference.has_value(), "a rule accepted wrongly");
    fuzzCheck(rule.text == text, "the rule's text was not kept");
    if (reference)
        fuzzCheck(rule.network == reference->network && rule.mask == reference->mask, "a rule parsed wrongly");
    return 0;
}
