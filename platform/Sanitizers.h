#pragma once

// The sanitizers this build runs under. GCC names them by macros of its own;
// clang answers __has_feature.
#if defined(__has_feature)
#define ZOLMA_HAS_FEATURE(feature) __has_feature(feature)
#else
#define ZOLMA_HAS_FEATURE(feature) 0
#endif

namespace Sanitizers {

#if defined(__SANITIZE_ADDRESS__) || ZOLMA_HAS_FEATURE(address_sanitizer)
inline constexpr bool address = true;
#else
inline constexpr bool address = false;
#endif

#if defined(__SANITIZE_THREAD__) || ZOLMA_HAS_FEATURE(thread_sanitizer)
inline constexpr bool thread = true;
#else
inline constexpr bool thread = false;
#endif

// The allocator is the sanitizer's, not the C library's.
inline constexpr bool ownAllocator = address || thread;

} // namespace Sanitizers

#undef ZOLMA_HAS_FEATURE
