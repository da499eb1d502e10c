#pragma once

#include "container/ArchiveItem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korarc {

// The items an archive writer archives, in the order they were added, with a
// cursor whose current item the list presents as its own CArchiveItemInfo
// (type kItemTypeNone and empty values when there is none).
//
// The list does not own its items; they must outlive it and every writer
// that uses it. Not thread-safe.
class CArchiveItemList final : public CArchiveItemInfo
{
public:
    // The largest values among the items added so far.
    struct Maxima
    {
        std::size_t nameLength = 0;
        std::size_t attributeCount = 0;
        std::uint64_t attributeBytes = 0;
    };

    CArchiveItemList() = default;
    CArchiveItemList(const CArchiveItemList&) = delete;
    CArchiveItemList& operator=(const CArchiveItemList&) = delete;

    void add(CArchiveItem& item);

    std::size_t count() const noexcept { return m_items.size(); }
    // ErrorCode::InvalidArgument "CArchiveItemList: item index out of range." past the end.
    CArchiveItem& item(std::size_t index) const;
    // False once an item of unknown size (-1) was added.
    bool allSizesKnown() const noexcept { return m_allSizesKnown; }
    const Maxima& maxima() const noexcept { return m_maxima; }

    // The cursor: -1 before the first item and after the last.
    std::int64_t currentIndex() const noexcept { return m_current; }
    // index -1 .. count() - 1, else ErrorCode::InvalidArgument as for item().
    void setCurrentIndex(std::int64_t index);
    // The current item, or null.
    CArchiveItem* current() const noexcept;
    // Back to before the first item.
    void reset() noexcept { m_current = -1; }
    // Moves to the next item; false (and no current item) after the last.
    bool next() noexcept;

    std::int32_t type() const override;
    const std::string& name() const override;
    std::int64_t size() const override;
    std::int64_t creationTime() const override;
    std::int64_t lastWriteTime() const override;
    std::int64_t lastAccessTime() const override;
    const CAttributeList& attributes() const override;

private:
    std::vector<CArchiveItem*> m_items;
    Maxima m_maxima;
    bool m_allSizesKnown = true;
    std::int64_t m_current = -1;
    CArchiveItemBase m_none;
};

} // namespace korarc
