#pragma once

#include <cstdint>
#include <string>
#include <vector>

// IPv4 addresses are u32 in host byte order: the first dotted number is the
// most significant byte.

// Parses exactly four dotted decimal numbers 0-255, each without a leading
// zero ("010" is refused, not read as octal or decimal), and nothing else;
// false for any other text and for 255.255.255.255 (INADDR_NONE).
bool parseIPv4Address(const char* text, uint32_t* address);
// The parser to try after parseIPv4Address; resolves no names and answers
// false for every input, storing nothing.
bool resolveIPv4Address(const char* text, uint32_t* address);
// Dotted decimal text.
std::string ipv4AddressToString(uint32_t address);
// This computer's host name, or "Unknown" when it cannot be read.
std::string hostName();
// True when the text parses and names one of this host's IPv4 addresses
// (loopback included); false also when the address table cannot be read.
bool isLocalIPv4Address(const std::string& text);
// Empties out, then adds the subnet broadcast address of every local IPv4
// address; false when the address table cannot be read.
bool broadcastAddresses(std::vector<uint32_t>& out);
