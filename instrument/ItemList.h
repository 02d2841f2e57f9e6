#ifndef ZOLMA_INSTRUMENT_ITEMLIST_H
#define ZOLMA_INSTRUMENT_ITEMLIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace LibQorvan {

// A fixed, indexable list of the items of an instrument (channels, trigger
// inputs, trigger values), built once when the wrapper is made. Item i sits at
// index i; each item is allocated on its own and owned by the list, so a
// reference to an item stays valid as long as the wrapper lives.
template <typename Item>
class ItemList {
public:
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    // Throws std::out_of_range "Index out of range" for an index not below size().
    const Item& operator[](uint64_t index) const
    {
        if (index >= items_.size())
            throw std::out_of_range("Index out of range");
        return *items_[index];
    }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }

protected:
    // Fills the list with make(0) to make(count - 1), each a std::unique_ptr<Item>.
    template <typename Make>
    ItemList(std::size_t count, Make make)
    {
        items_.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            items_.push_back(make(i));
    }
    ~ItemList() = default;

private:
    std::vector<std::unique_ptr<Item>> items_;
};

} // namespace LibQorvan

#endif
