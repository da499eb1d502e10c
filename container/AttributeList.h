#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korarc {

class CChunkReader;

// The attributes of an archive item: tagged byte strings in insertion order
// (see docs/format.md, "Attribute lists"). Serialized as
//   count:u32 | { tag:x[8] | length:u32 | data:x[length] }*
// so a reader can skip entries whose tag it does not know.
//
// Entries own their data. The list is a value type (copyable).
class CAttributeList
{
public:
    static constexpr std::size_t kTagSize = 8;

    struct Entry
    {
        std::array<char, kTagSize> tag{};
        std::vector<std::uint8_t> data;

        std::string_view tagView() const noexcept { return {tag.data(), tag.size()}; }
    };

    // Appends an entry with a copy of data. The tag must have exactly 8
    // characters and data at most 0xFFFFFFFF bytes (ErrorCode::InvalidArgument otherwise).
    void add(std::string_view tag, std::span<const std::uint8_t> data);
    void clear() noexcept { m_entries.clear(); }

    std::size_t count() const noexcept { return m_entries.size(); }
    const Entry& entry(std::size_t index) const { return m_entries.at(index); }
    // The first entry with this tag, or null.
    const Entry* find(std::string_view tag) const noexcept;

    // Sum of the entries' data lengths.
    std::uint64_t dataSize() const noexcept;
    // Bytes of the serialized form: 4 + 12 x count + dataSize().
    std::uint64_t serializedSize() const noexcept;

    // Writes the serialized form to buffer (serializedSize() bytes) and returns
    // its size.
    std::size_t write(std::uint8_t* buffer) const noexcept;

    // Replaces the list with one read from the current chunk. Errors are the
    // chunk reader's (a list running past the chunk's end raises ErrorCode::UnexpectedEnd).
    // Memory grows only with bytes actually read, so a forged count or length
    // cannot force a large allocation.
    void read(CChunkReader& reader);

    bool operator==(const CAttributeList& other) const;

private:
    std::vector<Entry> m_entries;
};

// Tag of the standard attributes every file and folder item carries:
//   bits:u32 | descriptorLength:i32 | descriptor:x[descriptorLength]
inline constexpr std::string_view kStandardAttributesTag = "StndWind";
// Tag of the POSIX attributes this product adds:
//   mode:u32 | uid:u32 | gid:u32
inline constexpr std::string_view kPosixAttributesTag = "PosixMod";

// Windows attribute bits as stored in "StndWind".
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

struct StandardAttributes
{
    std::uint32_t bits = 0;
    // The SDDL security descriptor; absent (stored length -1) on Linux.
    std::optional<std::string> descriptor;

    bool operator==(const StandardAttributes&) const = default;
};

struct PosixAttributes
{
    // Permission bits including set-user-id, set-group-id and sticky (07777).
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;

    bool operator==(const PosixAttributes&) const = default;
};

void addStandardAttributes(CAttributeList& list, const StandardAttributes& attributes);
void addPosixAttributes(CAttributeList& list, const PosixAttributes& attributes);

// Decode the first entry with the tag, or give nullopt when the list has none.
// An entry too short for its fields, or whose descriptor length disagrees with
// the entry's length, raises ErrorCode::Corrupt "CAttributeList: invalid StndWind entry."
// or "CAttributeList: invalid PosixMod entry.". Bytes after the fields are
// ignored, so that later writers may extend an entry.
std::optional<StandardAttributes> findStandardAttributes(const CAttributeList& list);
std::optional<PosixAttributes> findPosixAttributes(const CAttributeList& list);

} // namespace korarc
