#pragma once

#include "container/AttributeList.h"
#include "container/InputStream.h"

#include <cstdint>
#include <string>

namespace korarc {

// Item types as stored in an item record.
inline constexpr std::int32_t kItemTypeNone = -1;
inline constexpr std::int32_t kItemTypeFile = 1;
inline constexpr std::int32_t kItemTypeFolder = 2;

// What is known about an archive item without its data: the values an item
// record carries. Times are nanoseconds since 1900-01-01 00:00:00 UTC.
class CArchiveItemInfo
{
public:
    virtual ~CArchiveItemInfo() = default;

    // kItemTypeFile, kItemTypeFolder, or kItemTypeNone.
    virtual std::int32_t type() const = 0;
    // The stored name: UTF-8, components separated by "\" (see CArchiveItemName).
    virtual const std::string& name() const = 0;
    // Bytes of data, -1 when not known in advance.
    virtual std::int64_t size() const = 0;
    virtual std::int64_t creationTime() const = 0;
    virtual std::int64_t lastWriteTime() const = 0;
    virtual std::int64_t lastAccessTime() const = 0;
    virtual const CAttributeList& attributes() const = 0;

protected:
    CArchiveItemInfo() = default;
    CArchiveItemInfo(const CArchiveItemInfo&) = default;
    CArchiveItemInfo& operator=(const CArchiveItemInfo&) = default;
};

// An item the archive writer can archive. Its reported values must not change
// while a writer uses it: the writer plans sizes from them.
class CArchiveItem : public CArchiveItemInfo
{
public:
    // Opens the item's data; the stream must deliver exactly size() bytes
    // when size() is known. Never called for items of size 0.
    virtual SourceStreamPtr createStream() = 0;

protected:
    CArchiveItem() = default;
    CArchiveItem(const CArchiveItem&) = default;
    CArchiveItem& operator=(const CArchiveItem&) = default;
};

// An item that holds its values in memory: the base of the file and folder
// items, and what readers use for the records of an index. It has no data of
// its own: createStream() raises "CArchiveItemBase: createStream not
// supported." (3).
class CArchiveItemBase : public CArchiveItem
{
public:
    CArchiveItemBase() = default;
    CArchiveItemBase(std::int32_t type, std::string name) : m_type(type), m_name(std::move(name)) {}

    std::int32_t type() const override { return m_type; }
    const std::string& name() const override { return m_name; }
    std::int64_t size() const override { return m_size; }
    std::int64_t creationTime() const override { return m_creationTime; }
    std::int64_t lastWriteTime() const override { return m_lastWriteTime; }
    std::int64_t lastAccessTime() const override { return m_lastAccessTime; }
    const CAttributeList& attributes() const override { return m_attributes; }
    SourceStreamPtr createStream() override;

    void setType(std::int32_t type) { m_type = type; }
    void setName(std::string name) { m_name = std::move(name); }
    void setSize(std::int64_t size) { m_size = size; }
    void setTimes(std::int64_t creation, std::int64_t lastWrite, std::int64_t lastAccess);
    CAttributeList& mutableAttributes() { return m_attributes; }

    // Copies every value of info.
    void assign(const CArchiveItemInfo& info);

private:
    std::int32_t m_type = kItemTypeNone;
    std::string m_name;
    std::int64_t m_size = 0;
    std::int64_t m_creationTime = 0;
    std::int64_t m_lastWriteTime = 0;
    std::int64_t m_lastAccessTime = 0;
    CAttributeList m_attributes;
};

// The latest time an archive time can hold: later times are clamped to it so
// that the nanosecond count fits an i64 (about the year 2192).
inline constexpr std::int64_t kLatestArchiveTime = 9223372036854775800;

// Converts a Windows FILETIME (100 ns units since 1601-01-01) to an archive
// time: (t - 94354848000000000) x 100; 0 before 1900, clamped to
// kLatestArchiveTime.
std::int64_t archiveTimeFromFileTime(std::uint64_t fileTime) noexcept;
// Converts a POSIX time (seconds and nanoseconds since 1970-01-01 UTC, as stat
// gives it) the same way: 0 before 1900, clamped to kLatestArchiveTime.
std::int64_t archiveTimeFromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds) noexcept;

// A POSIX time: seconds and nanoseconds (0 to 999999999) since 1970-01-01 UTC.
struct UnixTime
{
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    bool operator==(const UnixTime&) const = default;
};

// The inverse for restoring times: a negative archive time (which no writer of
// this system produces) counts as 1900-01-01.
UnixTime unixTimeFromArchiveTime(std::int64_t archiveTime) noexcept;

} // namespace korarc
