/*
 * Pins down how stored item attributes become the mode, owner and times of a restored file. The
 * early tests pass plain values to the conversion functions and need no file: an attribute list is
 * reduced to a RestoredMetadata, which then decides the mode used at creation and the mode set at
 * the end. The last two tests apply metadata to a real file through an open descriptor and read
 * the outcome back with fstat. What they expect or whether they run depends on the process being
 * root.
 */
#include "container/FileMetadata.h"

#include "container/ArchiveItem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using korarc::PosixAttributes;
using korarc::RestoredMetadata;

// The restore policy every reader of containers follows.
TEST(FileMetadata, RestoredModeFollowsThePolicy)
{
    // `current` is the mode the file has already, which matters when no POSIX mode was stored. It
    // may carry file type bits, and the expected values show that these are left out of the
    // result.
    struct Case
    {
        const char* name;
        RestoredMetadata metadata;
        std::uint32_t current;
        bool asRoot;
        std::uint32_t expected;
    };
    const RestoredMetadata setId{korarc::kAttributeNormal, PosixAttributes{04755, 0, 0}};
    // Without root the stored mode is cut to its 0777 bits, so 04755 gives 0755 and 01777 gives
    // 0777. A read-only item without a POSIX mode loses the 0222 bits of the current mode: 0666
    // becomes 0444 and 02775 becomes 02555.
    const Case cases[] = {
        {"POSIX mode applied",
         {korarc::kAttributeNormal, PosixAttributes{0640, 1, 2}},
         0600,
         false,
         0640},
        {"POSIX mode wins over the read-only bit",
         {korarc::kAttributeReadOnly, PosixAttributes{0660, 1, 2}},
         0600,
         false,
         0660},
        {"set-id bits dropped for a user", setId, 0600, false, 0755},
        {"set-id bits kept for root", setId, 0600, true, 04755},
        {"sticky folder for a user",
         {korarc::kAttributeDirectory, PosixAttributes{01777, 0, 0}},
         0700,
         false,
         0777},
        {"read-only clears every write bit",
         {korarc::kAttributeReadOnly, std::nullopt},
         0666,
         false,
         0444},
        {"read-only keeps set-id bits it found",
         {korarc::kAttributeReadOnly, std::nullopt},
         S_IFREG | 02775,
         false,
         02555},
        {"nothing to restore keeps the mode",
         {korarc::kAttributeNormal, std::nullopt},
         S_IFREG | 0640,
         false,
         0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korarc::restoredMode(c.metadata, c.current, c.asRoot), c.expected);
    }
}

TEST(FileMetadata, ReadsEntriesAndFallsBackOnDamage)
{
    korarc::CAttributeList list;
    korarc::addStandardAttributes(list, {korarc::kAttributeReadOnly, std::nullopt});
    korarc::addPosixAttributes(list, {0751, 7, 8});
    const RestoredMetadata full = korarc::restoredMetadataOf(list, false);
    EXPECT_EQ(full.standardBits, korarc::kAttributeReadOnly);
    EXPECT_EQ(full.posix, (PosixAttributes{0751, 7, 8}));

    const RestoredMetadata none = korarc::restoredMetadataOf({}, true);
    EXPECT_EQ(none.standardBits, korarc::kAttributeDirectory);
    EXPECT_FALSE(none.posix);

    // A "PosixMod" entry too short for its fields: the data matters more, so
    // the item is restored as if it had no metadata.
    korarc::CAttributeList damaged;
    // This entry is intact, yet the result below is kAttributeNormal and not kAttributeReadOnly:
    // one damaged entry discards the metadata of the whole item, not just its own part.
    korarc::addStandardAttributes(damaged, {korarc::kAttributeReadOnly, std::nullopt});
    const std::uint8_t shortEntry[3] = {1, 2, 3};
    damaged.add(korarc::kPosixAttributesTag, shortEntry);
    const RestoredMetadata fallback = korarc::restoredMetadataOf(damaged, false);
    EXPECT_EQ(fallback.standardBits, korarc::kAttributeNormal);
    EXPECT_FALSE(fallback.posix);
}

TEST(FileMetadata, NewItemsStartPrivateOnlyWhenPermissionsFollow)
{
    // A file that gets a stored mode later starts as 0600, so other ordinary users cannot open it
    // in the meantime, even when its final mode is 0644.
    const RestoredMetadata withPosix{korarc::kAttributeNormal, PosixAttributes{0644, 0, 0}};
    const RestoredMetadata without{korarc::kAttributeNormal, std::nullopt};
    EXPECT_EQ(korarc::creationMode(withPosix, false), 0600U);
    EXPECT_EQ(korarc::creationMode(without, false), 0666U);
    // A folder whose permissions are never applied keeps those of a new folder.
    EXPECT_EQ(korarc::creationMode(withPosix, true), 0777U);
    EXPECT_EQ(korarc::creationMode(without, true), 0777U);
}

// One clamping rule for the 1900 epoch, both ways.
TEST(FileMetadata, ConvertsArchiveTimesBackToUnixTimes)
{
    struct Case
    {
        const char* name;
        std::int64_t archiveTime;
        korarc::UnixTime expected;
    };
    // Archive times count nanoseconds from 1900, and 1970 lies 2208988800 seconds after that, so
    // 2208988800000000001 is second 0, nanosecond 1. The latest time has 9223372036 whole seconds,
    // which less 2208988800 makes 7014383236, and 854775800 nanoseconds.
    const Case cases[] = {
        {"1900", 0, {-2208988800, 0}},
        {"negative counts as 1900", -1, {-2208988800, 0}},
        {"1970 and a nanosecond", 2208988800000000001, {0, 1}},
        {"latest", korarc::kLatestArchiveTime, {7014383236, 854775800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korarc::UnixTime time = korarc::unixTimeFromArchiveTime(c.archiveTime);
        EXPECT_EQ(time, c.expected);
        // The time -1 is clamped to 1900 and would come back as 0, so the way back is checked just
        // for the others.
        if (c.archiveTime >= 0) {
            EXPECT_EQ(korarc::archiveTimeFromUnixTime(time.seconds, time.nanoseconds),
                      c.archiveTime);
        }
    }
}

TEST(FileMetadata, RestoresTimesAndPermissionsOnAnOpenFile)
{
    zelt::test::CTempDir dir;
    const std::string path = (dir / "file").string();
    std::ofstream(path) << "data";
    // Read access is enough, since changing times and mode through a descriptor depends on owning
    // the file, not on how it was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::int64_t written = korarc::archiveTimeFromUnixTime(1000000000, 123456789);
    const std::int64_t accessed = korarc::archiveTimeFromUnixTime(1100000000, 5);
    EXPECT_TRUE(korarc::restoreTimes(fd, accessed, written));
    EXPECT_TRUE(korarc::restorePermissions(
        fd, {korarc::kAttributeNormal, PosixAttributes{04604, ::getuid(), ::getgid()}}));
    struct stat info
    {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(info.st_atim.tv_sec, 1100000000);
    EXPECT_EQ(info.st_mode & 07777, ::geteuid() == 0 ? 04604U : 0604U);
    // A bad descriptor is reported by the return value, not by an exception.
    EXPECT_FALSE(korarc::restoreTimes(-1, 0, 0));
    EXPECT_FALSE(korarc::restorePermissions(-1, {}));
}

// As root the stored owner is applied; a change of owner clears the set-id
// bits, so they are set again even where the mode before it was the wanted
// one already.
TEST(FileMetadata, GivesTheStoredOwnerAndKeepsSetIdBitsAsRoot)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    zelt::test::CTempDir dir;
    const std::string path = (dir / "file").string();
    std::ofstream(path) << "data";
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    // The mode is set after the owner because chown can clear the set-id bits; the other way round
    // the file might not start at 04755.
    ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(korarc::restorePermissions(
        fd, {korarc::kAttributeNormal, PosixAttributes{04755, 1234, 5678}}));
    struct stat info
    {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    EXPECT_EQ(info.st_uid, 1234U);
    EXPECT_EQ(info.st_gid, 5678U);
    EXPECT_EQ(info.st_mode & 07777, 04755U);
}

} // namespace
