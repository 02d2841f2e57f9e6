/*
 * Hands a descriptor on by leaving -1 in the source, so that only its last holder closes it.
 */
#include "bench/harness/Descriptor.h"

#include <unistd.h>

#include <utility>

namespace bench {

Descriptor::~Descriptor()
{
    reset();
}

void Descriptor::reset()
{
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor and keep -1.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace bench
