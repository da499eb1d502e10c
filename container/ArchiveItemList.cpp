/*
 * Keeps pointers to items in the order add() received them, with running maxima, a flag for
 * unknown sizes and a cursor. The getters at the end answer from whatever current() returns, so
 * moving the cursor changes what the list reports about itself. Adding leaves the cursor alone and
 * nothing here removes items, so a cursor position stays valid while the list grows.
 */
#include "container/ArchiveItemList.h"

#include "container/Error.h"

#include <algorithm>

namespace korarc {

void CArchiveItemList::add(CArchiveItem& item)
{
    m_items.push_back(&item);
    // Measured once, on adding; an item that changes later is not measured again.
    m_maxima.nameLength = std::max(m_maxima.nameLength, item.name().size());
    m_maxima.attributeCount = std::max(m_maxima.attributeCount, item.attributes().count());
    m_maxima.attributeBytes = std::max(m_maxima.attributeBytes, item.attributes().dataSize());
    // One negative size clears the flag for good.
    if (item.size() < 0) {
        m_allSizesKnown = false;
    }
}

CArchiveItem& CArchiveItemList::item(std::size_t index) const
{
    if (index >= m_items.size()) {
        throw CError(ErrorCode::InvalidArgument, "CArchiveItemList: item index out of range.");
    }
    return *m_items[index];
}

void CArchiveItemList::setCurrentIndex(std::int64_t index)
{
    // The cast keeps the comparison signed; against an unsigned count, -1 would convert to a huge
    // number and be refused.
    if (index < -1 || index >= static_cast<std::int64_t>(m_items.size())) {
        throw CError(ErrorCode::InvalidArgument, "CArchiveItemList: item index out of range.");
    }
    m_current = index;
}

CArchiveItem* CArchiveItemList::current() const noexcept
{
    return m_current < 0 ? nullptr : m_items[static_cast<std::size_t>(m_current)];
}

bool CArchiveItemList::next() noexcept
{
    // With two items, calls from -1 reach 0, then 1, then return false; a further call starts over
    // at 0.
    if (m_current + 1 < static_cast<std::int64_t>(m_items.size())) {
        ++m_current;
        return true;
    }
    m_current = -1;
    return false;
}

// With no current item the list answers as an item of type none.
std::int32_t CArchiveItemList::type() const
{
    return current() != nullptr ? current()->type() : m_none.type();
}

const std::string& CArchiveItemList::name() const
{
    return current() != nullptr ? current()->name() : m_none.name();
}

std::int64_t CArchiveItemList::size() const
{
    return current() != nullptr ? current()->size() : m_none.size();
}

std::int64_t CArchiveItemList::creationTime() const
{
    return current() != nullptr ? current()->creationTime() : m_none.creationTime();
}

std::int64_t CArchiveItemList::lastWriteTime() const
{
    return current() != nullptr ? current()->lastWriteTime() : m_none.lastWriteTime();
}

std::int64_t CArchiveItemList::lastAccessTime() const
{
    return current() != nullptr ? current()->lastAccessTime() : m_none.lastAccessTime();
}

const CAttributeList& CArchiveItemList::attributes() const
{
    return current() != nullptr ? current()->attributes() : m_none.attributes();
}

} // namespace korarc
