#include "container/ReadAheadStream.h"

#include "testing/MemoryMultiPartInputStream.h"

#include "container/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace {

using korarc::CError;
using korarc::CReadAheadStream;
using korarc::ErrorCode;
using zelt::test::CMemoryMultiPartInputStream;
using Bytes = std::vector<std::uint8_t>;

// Past the bytes a part reads without a thread, so that the thread runs.
constexpr std::size_t kThreaded = static_cast<std::size_t>(CReadAheadStream::kDirectBytes);

Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    return bytes;
}

Bytes readAll(korarc::CInputStream& stream, std::int32_t step)
{
    Bytes out;
    Bytes buffer(static_cast<std::size_t>(step));
    for (;;) {
        const std::int32_t got = stream.read(buffer.data(), step);
        if (got == 0) {
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

// A source that fails once `failAt` bytes of its part were read.
class CFailingSource : public CMemoryMultiPartInputStream
{
public:
    CFailingSource(std::span<const std::uint8_t> data, std::int64_t failAt)
        : CMemoryMultiPartInputStream(data), m_failAt(failAt)
    {}
    std::int32_t read(void* buffer, std::int32_t n) override
    {
        if (position() >= m_failAt) {
            throw CError(ErrorCode::UnexpectedEnd, "source failed");
        }
        n = static_cast<std::int32_t>(std::min<std::int64_t>(n, m_failAt - position()));
        return CMemoryMultiPartInputStream::read(buffer, n);
    }

private:
    std::int64_t m_failAt;
};

// A stream of one part that cannot seek and is started over on new data, as a
// decompressor is at every group.
class CRestartableSource final : public korarc::CInputStream
{
public:
    void assign(const Bytes& data)
    {
        m_data = data;
        m_position = 0;
    }
    std::int32_t read(void* buffer, std::int32_t n) override
    {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(n, static_cast<std::int64_t>(m_data.size()) - m_position));
        if (buffer != nullptr && count > 0) {
            std::copy_n(m_data.begin() + m_position, count, static_cast<std::uint8_t*>(buffer));
        }
        m_position += count;
        return count;
    }
    bool isEndOfPart() override { return m_position == static_cast<std::int64_t>(m_data.size()); }
    std::int64_t length() override { return -1; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return false; }
    void seek(std::int64_t /*position*/) override
    {
        throw CError(ErrorCode::NotSupported, "no seek");
    }

private:
    Bytes m_data;
    std::int64_t m_position = 0;
};

TEST(ReadAheadStream, DeliversTheSourceBytesInOrderWhateverTheSizes)
{
    struct Case
    {
        std::size_t size;
        std::size_t blockSize;
        std::size_t blocks;
        std::int32_t readSize;
        std::int32_t sourceReadLimit; // 0: none; else short reads from the source
    };
    const Case cases[] = {
        {0, 4096, 2, 4096, 0},
        {1000, 4096, 2, 7, 0},
        {kThreaded, 4096, 2, 65536, 0},
        {kThreaded + 1, 4096, 1, 65536, 0},
        {kThreaded * 2 + 12345, 65536, 3, 4093, 0},
        {kThreaded * 2 + 12345, 5000, 4, 1 << 20, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " block " << c.blockSize << " x "
                                        << c.blocks << " read " << c.readSize);
        const Bytes data = pattern(c.size);
        CMemoryMultiPartInputStream source(data);
        source.setMaxReadSize(c.sourceReadLimit);
        source.beginPart(-1);
        CReadAheadStream stream(source, c.blockSize, c.blocks);
        EXPECT_EQ(readAll(stream, c.readSize), data);
        EXPECT_TRUE(stream.isEndOfPart());
        EXPECT_TRUE(stream.isEndOfStream());
        EXPECT_EQ(stream.position(), static_cast<std::int64_t>(c.size));
        EXPECT_EQ(stream.totalPosition(), static_cast<std::int64_t>(c.size));
        EXPECT_EQ(stream.read(nullptr, 10), 0);
    }
}

// The consumer sees every byte the source gave before its error, then the
// error itself, and sees it again if it reads on.
TEST(ReadAheadStream, RaisesTheSourcesErrorAfterTheBytesBeforeIt)
{
    for (const std::int64_t failAt :
         {std::int64_t{10}, static_cast<std::int64_t>(kThreaded) + 5000}) {
        SCOPED_TRACE(failAt);
        const Bytes data = pattern(kThreaded * 2);
        CFailingSource source(data, failAt);
        source.beginPart(-1);
        CReadAheadStream stream(source, 4096, 3);
        Bytes got;
        Bytes buffer(3000);
        try {
            for (;;) {
                const std::int32_t n = stream.read(buffer.data(), 3000);
                ASSERT_GT(n, 0) << "the part ended instead of failing";
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
            }
        } catch (const CError& error) {
            EXPECT_EQ(error.errorCode(), ErrorCode::UnexpectedEnd);
            EXPECT_EQ(error.message(), "source failed");
        }
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + failAt));
        EXPECT_THROW(stream.read(buffer.data(), 1), CError);
    }
}

// Calls that need the source at rest take back what was read ahead: a
// seekable source is put back where the consumer is, so no byte is lost or
// repeated; one that cannot seek is refused rather than skipped.
TEST(ReadAheadStream, GivesBackWhatItReadAheadOrRefuses)
{
    const Bytes data = pattern(kThreaded * 3);
    const auto middle = static_cast<std::int32_t>(kThreaded + 100);
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable);
        CMemoryMultiPartInputStream source(data);
        source.setSeekable(seekable);
        source.beginPart(-1);
        CReadAheadStream stream(source, 4096, 8);
        Bytes first(static_cast<std::size_t>(middle));
        std::int32_t done = 0;
        while (done < middle) {
            done += stream.read(first.data() + done, std::min(middle - done, 4096));
        }
        // Let the thread run ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::int32_t count = 0;
        if (!seekable) {
            EXPECT_THROW(stream.remainingFit(-1, &count), CError);
            continue;
        }
        EXPECT_EQ(stream.remainingFit(-1, &count), -1);
        EXPECT_EQ(stream.position(), middle);
        Bytes rest = readAll(stream, 65536);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, data);

        stream.seek(5);
        EXPECT_EQ(stream.position(), 5);
        EXPECT_EQ(readAll(stream, 100000), Bytes(data.begin() + 5, data.end()));
    }
}

TEST(ReadAheadStream, EndsEachPartWhereTheSourceDoes)
{
    const Bytes first = pattern(kThreaded + 3000);
    const Bytes second = pattern(777);
    CMemoryMultiPartInputStream source(
        std::vector<std::span<const std::uint8_t>>{std::span(first), std::span(second)});
    source.beginPart(-1);
    CReadAheadStream stream(source, 4096, 2);
    EXPECT_EQ(readAll(stream, 10000), first);
    EXPECT_TRUE(stream.isEndOfPart());
    EXPECT_FALSE(stream.isEndOfStream());
    stream.beginPart(-1);
    EXPECT_EQ(stream.partIndex(), 1);
    EXPECT_EQ(stream.position(), 0);
    EXPECT_EQ(readAll(stream, 10000), second);
    EXPECT_TRUE(stream.isEndOfStream());
    EXPECT_EQ(stream.totalPosition(), static_cast<std::int64_t>(first.size() + second.size()));
}

// The hook runs where the source is at rest, so what it copies is what the
// source says after each block; a consumer abandoning the stream while the
// thread waits for room does not hang.
TEST(ReadAheadStream, RunsTheHookAfterEachBlockAndStopsWhenAbandoned)
{
    const Bytes data = pattern(kThreaded * 2);
    CMemoryMultiPartInputStream source(data);
    source.beginPart(-1);
    {
        CReadAheadStream stream(source, 4096, 2);
        std::int64_t seen = -1;
        stream.setBlockHook([&] { seen = source.position(); });
        EXPECT_EQ(readAll(stream, 65536), data);
        EXPECT_EQ(seen, static_cast<std::int64_t>(data.size()));
    }
    CMemoryMultiPartInputStream again(data);
    again.beginPart(-1);
    CReadAheadStream stream(again, 4096, 2);
    Bytes buffer(kThreaded + 10);
    EXPECT_EQ(stream.read(buffer.data(), static_cast<std::int32_t>(kThreaded)),
              static_cast<std::int32_t>(kThreaded));
    EXPECT_EQ(stream.read(buffer.data(), 10), 10);
}

// Over a stream of one part (a decompressor's output), restart() takes up a
// source started over on new data once the thread has met the old end, and
// refuses while bytes read ahead would be lost.
TEST(ReadAheadStream, RestartsOverASourceOfOnePart)
{
    const Bytes first = pattern(kThreaded + 5000);
    const Bytes second = pattern(kThreaded / 2);
    CRestartableSource source;
    source.assign(first);
    CReadAheadStream stream(static_cast<korarc::CInputStream&>(source), 4096, 2);
    EXPECT_THROW(stream.beginPart(-1), CError);
    EXPECT_EQ(readAll(stream, 4096), first);
    EXPECT_TRUE(stream.isEndOfStream());
    stream.restart();
    source.assign(second);
    EXPECT_EQ(readAll(stream, 4096), second);

    source.assign(first);
    stream.restart();
    Bytes buffer(4096);
    for (std::size_t done = 0; done < kThreaded + 4096; done += buffer.size()) {
        ASSERT_EQ(stream.read(buffer.data(), 4096), 4096);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
        stream.restart();
        ADD_FAILURE() << "bytes read ahead were dropped";
    } catch (const CError& error) {
        EXPECT_EQ(error.errorCode(), ErrorCode::WrongState);
    }
}

} // namespace
