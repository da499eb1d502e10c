/*
 * Checks how the wipe code finds out whether overwriting a file can leave old data behind, and how
 * it words the warning. The probes are tested on fixed inputs: a table of file system types and a
 * made-up sysfs tree that stands in for the real one. The combined query runs on real files, where
 * the answer depends on the machine, so those tests mostly check that the results agree with each
 * other. The warning text is compared word for word.
 */
#include "operations/WipeLimitations.h"

#include "operations/detail/StorageProbe.h"
#include "tests/operations/OperationsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CTempDir;
using test::CTmpfsMount;
using test::writeFile;

// An empty name means that the type is not known to write changes elsewhere. This covers both file
// systems that overwrite in place and the type 0.
TEST(WipeLimitations, KnowsTheFileSystemsThatNeverOverwriteInPlace)
{
    struct Case
    {
        unsigned long type;
        const char* name;
    };
    const Case cases[] = {
        {0x9123683E, "btrfs"},
        {0x2FC12FC1, "ZFS"},
        {0xF2F52010, "F2FS"},
        {0xCA451A4E, "bcachefs"},
        {0x3434, "NILFS"},
        {0x72B6, "JFFS2"},
        {0x24051905, "UBIFS"},
        {0xEF53, ""},     // ext2/3/4
        {0x58465342, ""}, // XFS: in place, reflinks show as shared extents
        {0x01021994, ""}, // tmpfs
        {0, ""},
    };
    for (const Case& c : cases) {
        // The type is printed in hexadecimal so that a failing row can be found in the table.
        EXPECT_EQ(detail::copyOnWriteFileSystemName(c.type), c.name) << std::hex << c.type;
    }
}

// A made-up /sys with one rotational and one solid-state disk, each with a
// partition, a device whose queue has no flag and one with a bad flag.
class FakeSysfs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path devices = m_root.path() / "devices" / "pci" / "block";
        addDisk(devices / "sda", "1\n");
        fs::create_directories(devices / "sda" / "sda1");
        // The partition folder gets this file but no queue folder of its own, so its flag can only
        // come from the disk folder above it.
        writeFile(devices / "sda" / "sda1" / "partition", "1\n");
        addDisk(devices / "nvme0n1", "0\n");
        fs::create_directories(devices / "nvme0n1" / "nvme0n1p2");
        writeFile(devices / "nvme0n1" / "nvme0n1p2" / "partition", "2\n");
        // Has a device folder but no queue, so there is no flag to read at all.
        fs::create_directories(devices / "odd");
        addDisk(devices / "bad", "yes\n");

        // As in the real sysfs, devices are looked up here by major:minor, and each entry is a
        // link to the device's folder.
        fs::create_directories(m_root.path() / "dev" / "block");
        link("8:0", "sda");
        link("8:1", "sda/sda1");
        link("259:0", "nvme0n1");
        link("259:2", "nvme0n1/nvme0n1p2");
        link("7:0", "odd");
        link("7:1", "bad");
    }

    static void addDisk(const fs::path& folder, const std::string& flag)
    {
        fs::create_directories(folder / "queue");
        writeFile(folder / "queue" / "rotational", flag);
    }

    // The target is relative to dev/block, so two steps up reach the made-up root. Thus 8:1 leads
    // to devices/pci/block/sda/sda1 below it, wherever the temporary folder lies.
    void link(const std::string& device, const std::string& target)
    {
        fs::create_directory_symlink("../../devices/pci/block/" + target,
                                     m_root.path() / "dev" / "block" / device);
    }

    // Asks the probe with the made-up root in place of /sys. The result has three states:
    // rotational, not rotational, or unknown when empty.
    std::optional<bool> rotational(unsigned major, unsigned minor) const
    {
        return detail::isRotationalDevice(makedev(major, minor), m_root.path().string());
    }

    CTempDir m_root;
};

TEST_F(FakeSysfs, ReadsTheRotationalFlagOfADiskOrOfTheDiskHoldingAPartition)
{
    EXPECT_EQ(rotational(8, 0), true);
    // The link leads to sda1, and the answer is the flag of sda one folder up.
    EXPECT_EQ(rotational(8, 1), true);
    EXPECT_EQ(rotational(259, 0), false);
    EXPECT_EQ(rotational(259, 2), false);
}

TEST_F(FakeSysfs, KnowsNothingOfDevicesWithoutAUsableFlag)
{
    EXPECT_EQ(rotational(7, 0), std::nullopt) << "no queue";
    EXPECT_EQ(rotational(7, 1), std::nullopt) << "flag is not 0 or 1";
    EXPECT_EQ(rotational(9, 9), std::nullopt) << "no such device";
    // Device numbers with major 0 belong to no block device, so there is no entry to find.
    EXPECT_EQ(rotational(0, 42), std::nullopt) << "anonymous device of a virtual file system";
}

TEST(WipeLimitations, FindsNothingOnATmpfs)
{
    CTempDir dir;
    const CTmpfsMount mount(dir.path() / "mnt", "size=64k");
    // Mounting usually needs privileges that a test run may lack, so the test is skipped and not
    // failed.
    if (!mount.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    writeFile(mount.path() / "file", "data");
    const WipeLimitations found = wipeLimitationsOf((mount.path() / "file").string());
    EXPECT_FALSE(found.any());
    EXPECT_EQ(found.fileSystem, "");
}

TEST(WipeLimitations, AnswersSanelyForTheTemporaryFolderAndForNothing)
{
    CTempDir dir;
    writeFile(dir.path() / "file", std::string(10000, 'x'));
    const WipeLimitations found = wipeLimitationsOf((dir.path() / "file").string());
    // What the limitations are depends on the machine; they must agree with
    // each other, and a plain new file shares no blocks.
    EXPECT_EQ(found.copyOnWrite, !found.fileSystem.empty());
    EXPECT_FALSE(found.sharedExtents);

    // A missing file gives an empty result and no error.
    EXPECT_FALSE(wipeLimitationsOf((dir.path() / "missing").string()).any());
    // Opening a FIFO for reading normally blocks until a writer appears, so a probe that simply
    // opened it would hang the test here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Only the shared extents are checked, because the other limitations depend on the file system
    // and disk under the temporary folder.
    EXPECT_FALSE(wipeLimitationsOf((dir.path() / "fifo").string()).sharedExtents);
}

TEST(WipeLimitations, WarningNamesEveryLimitationAndNeverPromisesTooMuch)
{
    // Without a limitation the text is empty, so there is nothing to warn about.
    EXPECT_EQ(wipeWarningText("/d/f", {}), "");
    EXPECT_EQ(wipeWarningCaption(), "Wipe Warning");

    const std::string intro = "The file '/d/f' will be overwritten with zeros and deleted, but "
                              "copies of its former contents may remain on the disk:";
    // Each reason begins with its own blank line, so the reasons can be joined to the introduction
    // in any combination.
    const std::string copyOnWrite = "\n\nThe file system (btrfs) writes changed data to new places "
                                    "instead of overwriting the old data.";
    const std::string shared = "\n\nParts of the file are shared with copies or snapshots of it; "
                               "these parts are not overwritten.";
    const std::string flash = "\n\nThe file lies on flash storage (such as an SSD or a USB stick), "
                              "which may keep old data in blocks it has set aside.";
    EXPECT_EQ(wipeWarningText("/d/f", {.copyOnWrite = true, .fileSystem = "btrfs"}),
              intro + copyOnWrite);
    EXPECT_EQ(wipeWarningText("/d/f", {.sharedExtents = true}), intro + shared);
    EXPECT_EQ(wipeWarningText("/d/f", {.flashStorage = true}), intro + flash);
    // The members are filled by position here, three flags and then the name, so a member added
    // before the name would shift them. With all flags set, the reasons must come in this fixed
    // order.
    EXPECT_EQ(wipeWarningText("/d/f", {true, true, true, "btrfs"}),
              intro + copyOnWrite + shared + flash);
}

} // namespace
} // namespace zelt
