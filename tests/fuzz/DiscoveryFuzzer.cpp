// The discovery datagram's judgement: settings and a sender chosen by the
// input, and the rest of the input as the datagram. Byte 0: bit 0 turns
// discovery on, bits 1-2 count the allow rules, bits 3-4 the deny rules; then
// five bytes per rule (the network, most significant byte first, and the
// prefix length), then the sender's address in four bytes; the rest is the
// datagram.
//
// Checks: the reply is given exactly when discovery is on, the first allow
// rule that matches or else no deny rule that matches admits the sender, and
// the datagram is exactly the query; every rule written as text parses back
// to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "platform/IPv4Address.h"
#include "server/ZOLMA.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using AccessRule = ZOLMAConfig::AccessRule;

uint32_t bigEndian(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Rules as the configuration makes them: from their text.
std::list<AccessRule> takeRules(const uint8_t*& at, unsigned count)
{
    std::list<AccessRule> rules;
    for (unsigned i = 0; i < count; ++i, at += 5) {
        const unsigned prefix = at[4] % 33;
        const std::string text = ipv4AddressToString(bigEndian(at)) + "/" + std::to_string(prefix);
        AccessRule rule;
        const bool parsed = ZOLMAConfig::parseCidr(text, rule);
        // The all-ones address is refused as a network.
        fuzzCheck(parsed == (bigEndian(at) != 0xFFFFFFFF), "a rule in canonical form was refused");
        if (!parsed)
            continue;
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
        fuzzCheck(rule.network == bigEndian(at) && rule.mask == mask, "a rule parsed to another network");
        rules.push_back(rule);
    }
    return rules;
}

// 1 admitted, 0 refused, -1 no rule matched.
int firstMatch(const std::list<AccessRule>& rules, uint32_t address, int verdict)
{
    for (const AccessRule& rule : rules) {
        if ((address & rule.mask) == (rule.network & rule.mask))
            return verdict;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ZOLMAConfig::InterfaceSettings settings;
    settings.discovery = (data[0] & 1) != 0;
    const unsigned allowCount = (data[0] >> 1) & 3;
    const unsigned denyCount = (data[0] >> 3) & 3;
    if (size < 1 + 5 * (allowCount + denyCount) + 4)
        return 0;
    const uint8_t* at = data + 1;
    settings.allow = takeRules(at, allowCount);
    settings.deny = takeRules(at, denyCount);
    const uint32_t sender = bigEndian(at);
    at += 4;
    const size_t length = size_t(data + size - at);

    const int allowed = firstMatch(settings.allow, sender, 1);
    const bool admitted = allowed == 1 || (allowed == -1 && firstMatch(settings.deny, sender, 0) == -1);
    const bool query = length == 8 && std::memcmp(at, "Qorvan#?", 8) == 0;
    const bool answered = ZOLMA::answersDiscovery(settings, sender, at, length);
    fuzzCheck(answered == (settings.discovery && admitted && query), "another discovery answer");
    return 0;
}
