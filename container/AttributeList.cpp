/*
 * Keeps tagged byte strings in a vector and converts them to and from their little-endian chunk
 * layout. serializedSize() gives the buffer size that write() fills, and read() rebuilds the
 * vector from a chunk reader in the same field order. The free functions sit on top: the add
 * functions pack fixed fields into one byte string and append it with add(), while the find
 * functions look an entry up and check its size before decoding. Lookup is by first match, so
 * appending a tag a second time does not replace the earlier values.
 */
#include "container/AttributeList.h"

#include "container/ChunkFormat.h"
#include "container/ChunkReader.h"
#include "container/Error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korarc {

namespace {

// Entry data grows by at most this much per read (see read()).
constexpr std::uint64_t kReadBlock = 65536;
constexpr std::size_t kEntryFrameSize = CAttributeList::kTagSize + 4;

} // namespace

void CAttributeList::add(std::string_view tag, std::span<const std::uint8_t> data)
{
    if (tag.size() != kTagSize) {
        throw CError(ErrorCode::InvalidArgument, "CAttributeList: tag must have 8 characters.");
    }
    // Both the data length and the entry count are stored as u32, so write() can cast them without
    // losing bits.
    if (data.size() > std::numeric_limits<std::uint32_t>::max() ||
        m_entries.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw CError(ErrorCode::InvalidArgument, "CAttributeList: attribute too large.");
    }
    Entry entry;
    std::copy(tag.begin(), tag.end(), entry.tag.begin());
    entry.data.assign(data.begin(), data.end());
    m_entries.push_back(std::move(entry));
}

const CAttributeList::Entry* CAttributeList::find(std::string_view tag) const noexcept
{
    // A tag of another length than 8 matches nothing. The result points into m_entries, so a later
    // add(), clear() or read() can leave it dangling.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [tag](const Entry& entry) { return entry.tagView() == tag; });
    return it == m_entries.end() ? nullptr : &*it;
}

std::uint64_t CAttributeList::dataSize() const noexcept
{
    std::uint64_t total = 0;
    for (const Entry& entry : m_entries) {
        total += entry.data.size();
    }
    return total;
}

std::uint64_t CAttributeList::serializedSize() const noexcept
{
    // One entry with 5 data bytes gives 4 + 12 + 5 = 21.
    return 4 + kEntryFrameSize * m_entries.size() + dataSize();
}

// See docs/format.md, "Attribute lists".
std::size_t CAttributeList::write(std::uint8_t* buffer) const noexcept
{
    std::size_t at = putU32(buffer, static_cast<std::uint32_t>(m_entries.size()));
    for (const Entry& entry : m_entries) {
        std::memcpy(buffer + at, entry.tag.data(), kTagSize);
        at += kTagSize;
        at += putU32(buffer + at, static_cast<std::uint32_t>(entry.data.size()));
        // An empty vector may have a null data(), which memcpy must not receive even for zero
        // bytes.
        if (!entry.data.empty()) {
            std::memcpy(buffer + at, entry.data.data(), entry.data.size());
        }
        at += entry.data.size();
    }
    return at;
}

void CAttributeList::read(CChunkReader& reader)
{
    // Clearing first means that a failed read leaves the entries completed before the failure, not
    // the old list.
    m_entries.clear();
    const std::uint32_t count = reader.readU32();
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry entry;
        reader.read(entry.tag.data(), kTagSize);
        const std::uint64_t length = reader.readU32();
        std::uint64_t done = 0;
        while (done < length) {
            const std::uint64_t block = std::min(length - done, kReadBlock);
            // A length of 150000 is read as 65536, 65536 and 18928 bytes; a chunk that ends early
            // throws before the next resize.
            entry.data.resize(static_cast<std::size_t>(done + block));
            reader.read(entry.data.data() + done, static_cast<std::int64_t>(block));
            done += block;
        }
        m_entries.push_back(std::move(entry));
    }
}

bool CAttributeList::operator==(const CAttributeList& other) const
{
    if (m_entries.size() != other.m_entries.size()) {
        return false;
    }
    // Order counts: the same entries in a different sequence compare unequal.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].tag != other.m_entries[i].tag ||
            m_entries[i].data != other.m_entries[i].data) {
            return false;
        }
    }
    return true;
}

void addStandardAttributes(CAttributeList& list, const StandardAttributes& attributes)
{
    const std::size_t descriptorSize = attributes.descriptor ? attributes.descriptor->size() : 0;
    // The descriptor length is stored as i32, and the bound leaves room for the 8 bytes of fixed
    // fields in the same range.
    if (descriptorSize > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 8) {
        throw CError(ErrorCode::InvalidArgument, "CAttributeList: attribute too large.");
    }
    std::vector<std::uint8_t> data(8 + descriptorSize);
    putU32(data.data(), attributes.bits);
    // -1 keeps an absent descriptor apart from an empty one, which is stored with length 0.
    const std::int32_t length =
        attributes.descriptor ? static_cast<std::int32_t>(descriptorSize) : -1;
    putU32(data.data() + 4, static_cast<std::uint32_t>(length));
    if (descriptorSize > 0) {
        std::memcpy(data.data() + 8, attributes.descriptor->data(), descriptorSize);
    }
    list.add(kStandardAttributesTag, data);
}

void addPosixAttributes(CAttributeList& list, const PosixAttributes& attributes)
{
    std::array<std::uint8_t, 12> data{};
    putU32(data.data(), attributes.mode);
    putU32(data.data() + 4, attributes.uid);
    putU32(data.data() + 8, attributes.gid);
    list.add(kPosixAttributesTag, data);
}

std::optional<StandardAttributes> findStandardAttributes(const CAttributeList& list)
{
    const CAttributeList::Entry* entry = list.find(kStandardAttributesTag);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& data = entry->data;
    const auto invalid = [] {
        return CError(ErrorCode::Corrupt, "CAttributeList: invalid StndWind entry.");
    };
    if (data.size() < 8) {
        throw invalid();
    }
    StandardAttributes result;
    result.bits = getU32(data.data());
    const std::int32_t length = getI32(data.data() + 4);
    // With 20 bytes of data, lengths -1 to 12 pass. The size check above keeps the subtraction
    // from wrapping below zero.
    if (length < -1 || (length >= 0 && static_cast<std::size_t>(length) > data.size() - 8)) {
        throw invalid();
    }
    if (length >= 0) {
        result.descriptor.emplace(reinterpret_cast<const char*>(data.data() + 8),
                                  static_cast<std::size_t>(length));
    }
    return result;
}

std::optional<PosixAttributes> findPosixAttributes(const CAttributeList& list)
{
    const CAttributeList::Entry* entry = list.find(kPosixAttributesTag);
    if (entry == nullptr) {
        return std::nullopt;
    }
    if (entry->data.size() < 12) {
        throw CError(ErrorCode::Corrupt, "CAttributeList: invalid PosixMod entry.");
    }
    return PosixAttributes{getU32(entry->data.data()), getU32(entry->data.data() + 4),
                           getU32(entry->data.data() + 8)};
}

} // namespace korarc
