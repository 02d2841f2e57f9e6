#pragma once

#include <array>
#include <cstdint>

// The build identifier: the first 13 bytes of the source revision's commit id,
// fixed when the program is built (zeros when the source has no revision).
// The version output prints it and the server information reply sends it.
inline constexpr std::size_t kBuildIdSize = 13;
extern const std::array<std::uint8_t, kBuildIdSize> g_buildId;
