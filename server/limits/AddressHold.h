#pragma once

#include <cstdint>
#include <utility>

// What one peer address took of an owner (a count, a token), given back to
// it with release(address) when the hold goes: a connection's admission is
// held until its descriptors are closed, a session's until it ends, an
// attach's token until its id has been looked up. Movable, so that it passes
// from the one who took it to the holder.
template <typename Owner>
class AddressHold {
public:
    // Takes over what the owner granted the address.
    AddressHold(Owner& owner, uint32_t address)
        : m_owner(&owner)
        , m_address(address)
    {
    }
    AddressHold(AddressHold&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr))
        , m_address(other.m_address)
    {
    }
    AddressHold& operator=(AddressHold&& other) noexcept
    {
        if (this != &other) {
            release();
            m_owner = std::exchange(other.m_owner, nullptr);
            m_address = other.m_address;
        }
        return *this;
    }
    AddressHold(const AddressHold&) = delete;
    AddressHold& operator=(const AddressHold&) = delete;
    ~AddressHold() { release(); }

    // What was taken stays taken: nothing goes back, and the owner hears of
    // it (kept(address)). Only owners that have kept() can be kept.
    void keep()
    {
        if (m_owner)
            std::exchange(m_owner, nullptr)->kept(m_address);
    }

private:
    void release()
    {
        if (m_owner)
            std::exchange(m_owner, nullptr)->release(m_address);
    }

    Owner* m_owner;
    uint32_t m_address;
};
