#pragma once

#include <cstdint>
#include <string>

// Queries of the instrument library's device list that the server and its
// clients make; each judges the call's status (LibQorvan::checkLastStatus)
// and throws the status's exception.

uint32_t listedDeviceCount();
// The serial number of the instrument at a list index.
uint32_t listedSerialNumberAt(uint32_t index);
// The serial number looked up by serial number: a check that it is listed.
uint32_t listedSerialNumber(uint32_t serialNumber);
uint32_t listedProductId(uint32_t serialNumber);
// The full name, in the library's two-call text form.
std::string listedDeviceName(uint32_t serialNumber);
