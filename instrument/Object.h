#ifndef ZOLMA_INSTRUMENT_OBJECT_H
#define ZOLMA_INSTRUMENT_OBJECT_H

#include <cstdint>

namespace LibQorvan {

// Owns a library handle and closes it, exactly once, when destroyed.
class Object {
public:
    explicit Object(uint32_t handle) noexcept : handle_(handle) {}
    virtual ~Object();

    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    uint32_t handle() const noexcept { return handle_; }

private:
    const uint32_t handle_;
};

} // namespace LibQorvan

#endif
