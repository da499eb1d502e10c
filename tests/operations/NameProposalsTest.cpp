/*
 * Checks the names suggested for new output: an entry's last path component with its dots turned
 * into underscores, and one fixed archive name.
 */
#include "operations/NameProposals.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

TEST(NameProposals, ProposeTheFirstEntrysFileNameWithoutDots)
{
    struct Case
    {
        const char* entry;
        const char* proposal;
    };
    // Backslashes separate folders too: "sub\from a container.txt" loses "sub\" and then its dot
    // becomes "_".
    const Case cases[] = {
        {"report.pdf", "report_pdf"},   {"sub/archive.tar.gz", "archive_tar_gz"},
        {"/data/sub/folder", "folder"}, {"sub\\from a container.txt", "from a container_txt"},
        {".hidden", "_hidden"},         {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proposedExeName(c.entry), c.proposal) << c.entry;
    }
}

TEST(NameProposals, ProposeTheArchiveNameInBothForms)
{
    EXPECT_EQ(proposedArchiveName(false), "My Encrypted Files");
    EXPECT_EQ(proposedArchiveName(true), "My Encrypted Files");
}

} // namespace
} // namespace zelt
