/*
 * Tests the container command-line tool from the outside, by calling its entry point in-process
 * and judging exit code, captured output and files left on disk. The fixture supplies a temporary
 * folder with password files; helpers write repeatable pseudo-random inputs there and read results
 * back as raw bytes. A typical test packs a small tree, may alter the container or the
 * destination, then lists, unpacks or dumps it through the same entry point. Where the tool itself
 * refuses to produce an input, such as an item with a hostile stored name, the container is
 * assembled directly from the library's stream classes.
 */
#include "container/AESCipher.h"
#include "container/ArchiveItem.h"
#include "container/ArchiveItemList.h"
#include "container/ArchivingStream.h"
#include "container/EncryptedFile.h"
#include "container/EncryptingStream.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/XorCompressor.h"
#include "tests/support/TempDir.h"
#include "tools/zlenc/ContainerTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelt::test::CTempDir;
using Bytes = std::vector<std::uint8_t>;

// Must equal the first line of the fixture's "pw" file, because containers built directly from the
// stream classes use this constant while the tool opens them with that file.
constexpr const char* kPassword = "correct horse";

struct ToolRun
{
    // Starts at a value that none of the tests expect, so a result that was never filled in cannot
    // pass for success.
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs the tool with both output streams held in memory and a terminal path that cannot be opened.
// A command that needs a password and gets no --password-file therefore fails at once instead of
// waiting for someone to type.
ToolRun runTool(std::vector<std::string> args)
{
    std::ostringstream out;
    std::ostringstream err;
    zelt::tools::ToolIo io{out, err, "/nonexistent/tty"};
    ToolRun run;
    run.exit = zelt::tools::runContainerTool(args, io);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Fills a buffer from a linear congruential generator, so the same size and seed give the same
// bytes on each run. The state wraps modulo 2^32 by unsigned arithmetic, and the top eight bits
// become the output, as the low bits of such a generator repeat quickly. With seed 1 the state
// becomes 1664525 + 1013904223 = 1015568748, and shifting right by 24 gives 60 as the first byte.
// Size 0 gives an empty buffer.
Bytes noise(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Creates missing parent folders first, because opening an output stream does not create them. An
// existing file is truncated, so a shorter second write leaves no old tail behind.
void writeFile(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over raw characters, whereas formatted extraction would skip
    // whitespace bytes. A file that cannot be opened yields an empty vector, so comparing two
    // reads alone does not show that either file exists.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder with a password file beside the trees under test.
class ZlencTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it. The newline is not part of the password: the tool has
        // to drop it to match containers keyed with the bare constant.
        std::ofstream(m_dir / "pw") << kPassword << "\n";
        std::ofstream(m_dir / "wrong") << "not the password\n";
    }

    std::string pw() const { return (m_dir / "pw").string(); }
    fs::path path(const std::string& name) const { return m_dir / name; }

    // GoogleTest constructs a new fixture object for each test, so tests can reuse names such as
    // "c.zlenc" without seeing each other's files.
    CTempDir m_dir;
};

struct TreeFile
{
    std::string name;
    std::size_t size;
};

struct RoundTripCase
{
    const char* name;
    std::vector<TreeFile> files;
    // Has to name every folder of the tree, including parents that writing a file would create
    // anyway. The round trip adds this count to the number of files and compares the sum with the
    // entries it visited: "a folder tree" has 3 files and 4 folders, so 7 entries.
    std::vector<std::string> folders;
};

// The sizes 65535, 65536 and 65537 sit just below, on and just above 64 KiB, where an error of one
// byte in splitting or joining blocks would show. The remaining cases cover empty content, folders
// without files, nesting and multi-byte names.
std::vector<RoundTripCase> roundTripCases()
{
    return {
        {"an empty file", {{"empty.txt", 0}}, {}},
        {"one byte", {{"one", 1}}, {}},
        {"65535 bytes", {{"a", 65535}}, {}},
        {"65536 bytes", {{"a", 65536}}, {}},
        {"65537 bytes", {{"a", 65537}}, {}},
        // An item ends a group only after 8 MiB have gone in, so the second
        // item starts a new group.
        {"8 MiB and 1 byte in two groups", {{"big", 8 * 1024 * 1024}, {"small", 1}}, {}},
        {"an empty folder", {}, {"nothing"}},
        {"a folder tree",
         {{"tree/a.txt", 10}, {"tree/sub/b.bin", 70000}, {"tree/sub/deeper/c", 3}},
         {"tree", "tree/sub", "tree/sub/deeper", "tree/empty"}},
        {"non-ASCII names", {{"Ünïcödé/日本語.txt", 100}, {"Ünïcödé/ß", 0}}, {"Ünïcödé"}},
    };
}

TEST_F(ZlencTest, PackedTreesUnpackByteForByteWithTheirMetadata)
{
    for (const bool compress : {false, true}) {
        for (const RoundTripCase& c : roundTripCases()) {
            SCOPED_TRACE(std::string(compress ? "zlib: " : "xor: ") + c.name);
            // A new folder for each case and compression mode keeps "out.zlenc" from existing
            // already, which pack refuses unless --force is given.
            CTempDir work;
            const fs::path source = work / "src";
            fs::create_directories(source);
            std::uint32_t seed = 1;
            for (const std::string& folder : c.folders) {
                fs::create_directories(source / folder);
            }
            for (const TreeFile& file : c.files) {
                // Raising the seed for each file gives the files of one case different contents,
                // so data restored under the wrong name is noticed.
                writeFile(source / file.name, noise(file.size, seed++));
            }
            // Distinct permissions and times to see them restored.
            for (const auto& entry : fs::recursive_directory_iterator(source)) {
                if (entry.is_regular_file()) {
                    ASSERT_EQ(chmod(entry.path().c_str(), 0640), 0);
                    const timespec times[2] = {{1500000000, 5}, {1600000000, 123456700}};
                    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
                }
            }
            std::vector<std::string> args = {
                "pack", (work / "out.zlenc").string(), "--base", source.string(), "--password-file",
                pw()};
            if (compress) {
                args.push_back("--compress");
            }
            // Passes just the top-level names, relative to --base. Files deeper down reach the
            // container only if pack descends into the folders by itself.
            for (const auto& entry : fs::directory_iterator(source)) {
                args.push_back(entry.path().filename().string());
            }
            const ToolRun packed = runTool(args);
            ASSERT_EQ(packed.exit, 0) << packed.err;

            const ToolRun listed =
                runTool({"list", (work / "out.zlenc").string(), "--password-file", pw()});
            ASSERT_EQ(listed.exit, 0) << listed.err;

            const ToolRun unpacked = runTool({"unpack", (work / "out.zlenc").string(),
                                              (work / "dst").string(), "--password-file", pw()});
            ASSERT_EQ(unpacked.exit, 0) << unpacked.err;

            std::size_t compared = 0;
            // Walks the source and looks up each counterpart in the destination, so an entry that
            // was not unpacked fails here.
            for (const auto& entry : fs::recursive_directory_iterator(source)) {
                const fs::path relative = fs::relative(entry.path(), source);
                const fs::path copy = work / "dst" / relative;
                SCOPED_TRACE(relative.string());
                ASSERT_TRUE(fs::exists(copy));
                EXPECT_EQ(fs::is_directory(copy), entry.is_directory());
                EXPECT_NE(listed.out.find(relative.filename().string()), std::string::npos);
                if (entry.is_regular_file()) {
                    EXPECT_TRUE(readFile(copy) == readFile(entry.path()));
                    // The keyword "struct" is required, because POSIX also declares a function
                    // called stat and the plain name would refer to that.
                    struct stat original
                    {};
                    struct stat restored
                    {};
                    ASSERT_EQ(stat(entry.path().c_str(), &original), 0);
                    ASSERT_EQ(stat(copy.c_str(), &restored), 0);
                    // The mask removes the file type bits and keeps the permission, set-id and
                    // sticky bits, so the value can be compared with the mode set by chmod above.
                    EXPECT_EQ(restored.st_mode & 07777, 0640U);
                    EXPECT_EQ(restored.st_mtim.tv_sec, original.st_mtim.tv_sec);
                    // The expected time comes from the source file's own status instead of the
                    // constants above, so the comparison uses what the file system actually
                    // stored. Nanoseconds are compared too, which catches a time cut to whole
                    // seconds.
                    EXPECT_EQ(restored.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
                }
                ++compared;
            }
            // Guards the loop itself: had the walk met fewer entries than the case describes, the
            // checks inside would have passed without covering the tree.
            EXPECT_EQ(compared, c.files.size() + c.folders.size());
        }
    }
}

TEST_F(ZlencTest, AnswersWithTheDocumentedExitCodes)
{
    writeFile(path("src/a"), noise(5, 9));
    // Several cases below depend on this container: the password cases need a valid one to open,
    // and "output exists" needs the file to be in the way.
    ASSERT_EQ(runTool({"pack", path("a.zlenc").string(), "--base", path("src").string(),
                       "--password-file", pw(), "a"})
                  .exit,
              0);
    writeFile(path("plain"), noise(100, 3));
    // One rule with lockmere-cli: a first line beyond 64 KiB is refused.
    writeFile(path("long-password"), Bytes(65537, static_cast<std::uint8_t>('p')));

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exit;
        // Looked for as a substring of the error output, so cases usually give just the telling
        // part. The "cut short" case spells out the whole line with its newline, which also pins
        // that nothing follows the reason.
        std::string message;
    };
    writeFile(path("src/big"), noise(200000, 5));
    ASSERT_EQ(runTool({"pack", path("big.zlenc").string(), "--base", path("src").string(),
                       "--password-file", pw(), "big"})
                  .exit,
              0);
    Bytes cut = readFile(path("big.zlenc"));
    // Keeping the front half leaves the start of the container intact, so the right password is
    // still accepted and the expected result is the damage code 1, not the wrong-password code 2.
    cut.resize(cut.size() / 2);
    writeFile(path("cut.zlenc"), cut);
    writeFile(path("empty"), {});
    writeFile(path("short"), {'Z', 'E', 'L'});
    // On POSIX a backslash is an ordinary character in a file name, so this creates one file
    // inside "src" and no subfolder.
    writeFile(path("src/back\\slash"), noise(3, 4));
    // The expected codes form three groups: 64 for a bad command line or a password that cannot be
    // obtained, 2 for a password that does not fit, and 1 for trouble with the container or the
    // files. The option cases name a container "x" that was not created, so they also show that
    // arguments are checked before the file is opened.
    const std::vector<Case> cases = {
        {"no command", {}, 64, "no command given"},
        {"unknown command", {"frobnicate"}, 64, "unknown command frobnicate"},
        {"unknown option", {"list", "x", "--frob"}, 64, "unknown option --frob"},
        {"negative offset", {"list", "x", "--offset", "-1"}, 64, "whole number"},
        {"pack leaving its base",
         {"pack", path("o").string(), "--base", path("src").string(), "--password-file", pw(),
          "../etc"},
         64,
         "below the base"},
        {"no password and no terminal", {"list", path("a.zlenc").string()}, 64, "no terminal"},
        {"missing password file",
         {"list", path("a.zlenc").string(), "--password-file", path("absent").string()},
         64,
         "cannot open password file"},
        {"password file line too long",
         {"list", path("a.zlenc").string(), "--password-file", path("long-password").string()},
         64,
         "too long"},
        {"wrong password",
         {"list", path("a.zlenc").string(), "--password-file", path("wrong").string()},
         2,
         "wrong password"},
        {"not a container",
         {"list", path("plain").string(), "--password-file", pw()},
         1,
         "not an encrypted container"},
        {"a container cut short",
         {"list", path("cut.zlenc").string(), "--password-file", pw()},
         1,
         "zlenc: error: the container is damaged or cut short\n"},
        {"an empty file",
         {"list", path("empty").string(), "--password-file", pw()},
         1,
         "is not an encrypted container (the file is empty)"},
        {"a file shorter than the signature",
         {"list", path("short").string(), "--password-file", pw()},
         1,
         "is not an encrypted container (too short to hold the signature)"},
        {"a file that does not exist",
         {"unpack", path("absent.zlenc").string(), path("out").string(), "--password-file", pw()},
         1,
         "cannot open " + path("absent.zlenc").string() + ": No such file or directory"},
        {"a folder", {"dump", path("src").string()}, 1, "is a folder, not an encrypted container"},
        {"a name a container cannot store",
         {"pack", path("b.zlenc").string(), "--base", path("src").string(), "--password-file",
          pw(), "back\\slash"},
         1,
         "cannot store " + path("src/back\\slash").string() + ": its name contains \"\\\""},
        {"output exists",
         {"pack", path("a.zlenc").string(), "--base", path("src").string(), "--password-file", pw(),
          "a"},
         1,
         "exists already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Flipping any byte of a container, or cutting it anywhere, must end in an
// error: never in an unpacked file with other contents.
TEST_F(ZlencTest, EveryDamagedOrTruncatedContainerIsRefused)
{
    const Bytes original = noise(300, 77);
    writeFile(path("src/data.bin"), original);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "zlib" : "xor");
        // The second pass writes to the same "c.zlenc" as the first, so --force is needed for it
        // to succeed.
        std::vector<std::string> args = {"pack",
                                         path("c.zlenc").string(),
                                         "--base",
                                         path("src").string(),
                                         "--password-file",
                                         pw(),
                                         "--force",
                                         "data.bin"};
        if (compress) {
            args.push_back("--compress");
        }
        ASSERT_EQ(runTool(args).exit, 0);
        const Bytes container = readFile(path("c.zlenc"));

        // Unpacks one damaged copy and returns false only if the tool reported success, which lets
        // the calling loop stop after one failure instead of repeating it for the remaining
        // positions. Exit codes 1 and 2 both count as refusal, because damage may also surface as
        // a password that no longer fits.
        const auto expectRefused = [&](const Bytes& damaged, const std::string& what) {
            writeFile(path("d.zlenc"), damaged);
            // Removes the previous attempt's output; otherwise a leftover file could be mistaken
            // for one written by this run.
            fs::remove_all(path("out"));
            const ToolRun run = runTool({"unpack", path("d.zlenc").string(), path("out").string(),
                                         "--password-file", pw()});
            if (run.exit == 0) {
                ADD_FAILURE() << what << " was accepted";
                return false;
            }
            EXPECT_TRUE(run.exit == 1 || run.exit == 2) << what << ": " << run.exit;
            // Every refusal says why.
            EXPECT_EQ(run.err.find("error: \n"), std::string::npos) << what << ": " << run.err;
            // A refused container leaves no file with wrong contents behind.
            if (fs::exists(path("out/data.bin"))) {
                EXPECT_TRUE(readFile(path("out/data.bin")) == original) << what;
            }
            return true;
        };
        for (std::size_t i = 0; i < container.size(); ++i) {
            Bytes damaged = container;
            // XOR with 1 changes the byte whatever its value was, so each damaged copy really
            // differs from the container, by exactly one bit.
            damaged[i] ^= 0x01;
            if (!expectRefused(damaged, "a flip at byte " + std::to_string(i))) {
                break;
            }
        }
        // Starts at length 0, an empty file, and stops one byte short of the full size, since the
        // complete container would rightly be accepted.
        for (std::size_t length = 0; length < container.size(); ++length) {
            const Bytes cut(container.begin(),
                            container.begin() + static_cast<std::ptrdiff_t>(length));
            if (!expectRefused(cut, "a cut at " + std::to_string(length))) {
                break;
            }
        }
    }
}

// Builds a container holding empty file items under the given stored names,
// as a hostile writer could.
void writeContainerWithNames(const fs::path& file, const std::vector<std::string>& names)
{
    std::vector<korarc::CArchiveItemBase> items;
    // All items are created before the first is added to the list, and the capacity is reserved up
    // front, so their addresses no longer change once the list sees them. Being declared ahead of
    // the list and the streams, they are also destroyed after them.
    items.reserve(names.size());
    korarc::CArchiveItemList list;
    for (const std::string& name : names) {
        items.emplace_back(korarc::kItemTypeFile, name);
        items.back().setSize(0);
    }
    for (auto& item : items) {
        list.add(item);
    }
    korarc::CXorCompressor group;
    korarc::CXorCompressor index;
    // The objects are stacked: the list feeds the archiving stream, and the encrypting stream
    // reads from that. Each outer object is declared after the ones it is given, so it is
    // destroyed before them.
    korarc::CArchivingStream archive(false, list, group, index);
    korarc::CAESCipher cipher(2);
    korarc::CAESCipher recordCipher(2);
    const korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random(7);
    const korarc::CPBKDF2KeyDeriver deriver(16, 2048);
    korarc::CEncryptingStream stream(archive, cipher, hash, random);
    // The order matters: the key record is added before prepare, and the part is begun before the
    // first read.
    stream.addKeyRecord(recordCipher, deriver, kPassword);
    stream.prepare();
    stream.beginPart(-1);
    // The encrypting stream's output does not include the file signature, so the signature goes in
    // front by hand.
    Bytes bytes(korarc::kFileSignature.begin(), korarc::kFileSignature.end());
    Bytes block(65536);
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), static_cast<std::int32_t>(block.size()));
        // Ends the loop on a read that delivers nothing or fails. Going on could spin forever, and
        // a negative count would form an invalid range in the insert below.
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
    writeFile(file, bytes);
}

TEST_F(ZlencTest, StoredNamesNeverWriteOutsideTheDestination)
{
    // As C++ literals these double each backslash, which separates folders in stored names. They
    // cover climbing out directly or through a subfolder, a rooted path, a drive letter, an empty
    // component, the folder itself and an empty name.
    const std::vector<std::string> hostile = {
        "..\\escaped", "sub\\..\\..\\escaped", "\\escaped", "C:\\escaped", "a\\\\b", ".", ""};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        // The ordinary item "fine" comes first, so the unpacking has valid content and the hostile
        // name alone accounts for the expected failure.
        writeContainerWithNames(path("h.zlenc"), {"fine", name});
        fs::remove_all(path("dest/inner"));
        // The destination lies two levels deep so that an escape would land somewhere the test can
        // look. From "dest/inner", the name with "sub" goes down one level and up two, which would
        // give "dest/escaped".
        fs::create_directories(path("dest/inner"));
        const ToolRun run = runTool({"unpack", path("h.zlenc").string(),
                                     path("dest/inner").string(), "--password-file", pw()});
        EXPECT_EQ(run.exit, 1);
        EXPECT_FALSE(fs::exists(path("dest/escaped")));
        EXPECT_FALSE(fs::exists(path("escaped")));
        EXPECT_FALSE(fs::exists("/escaped"));
    }
}

TEST_F(ZlencTest, UnpackDoesNotWriteThroughALinkPlantedInTheDestination)
{
    writeFile(path("src/dir/f"), noise(10, 1));
    ASSERT_EQ(runTool({"pack", path("c.zlenc").string(), "--base", path("src").string(),
                       "--password-file", pw(), "dir"})
                  .exit,
              0);
    fs::create_directories(path("dest"));
    fs::create_directories(path("elsewhere"));
    // The link has the same name as the packed folder. Simply opening "dest/dir/f" would follow it
    // and create the file in "elsewhere".
    fs::create_directory_symlink(path("elsewhere"), path("dest/dir"));
    const ToolRun run = runTool(
        {"unpack", path("c.zlenc").string(), path("dest").string(), "--password-file", pw()});
    EXPECT_EQ(run.exit, 1);
    EXPECT_FALSE(fs::exists(path("elsewhere/f")));
}

TEST_F(ZlencTest, ReadsAContainerAppendedToAnotherFile)
{
    writeFile(path("src/a"), noise(1000, 5));
    ASSERT_EQ(runTool({"pack", path("c.zlenc").string(), "--base", path("src").string(),
                       "--password-file", pw(), "a"})
                  .exit,
              0);
    const Bytes host = noise(4097, 6);
    const Bytes container = readFile(path("c.zlenc"));
    // The layout is host, container, count field, with no gaps. The container thus starts at
    // offset 4097, which is neither zero nor a multiple of a usual block size.
    Bytes combined = host;
    combined.insert(combined.end(), container.begin(), container.end());
    korarc::CEmbeddedContainerWriter writer(static_cast<std::int64_t>(host.size()));
    writer.addContainerBytes(static_cast<std::int64_t>(container.size()) - 8);
    const auto count = writer.countField();
    combined.insert(combined.end(), count.begin(), count.end());
    writeFile(path("host.bin"), combined);

    // No position is passed here, so the tool has to locate the container from the combined file
    // itself.
    const ToolRun found = runTool({"unpack", path("host.bin").string(), path("a1").string(),
                                   "--embedded", "--password-file", pw()});
    ASSERT_EQ(found.exit, 0) << found.err;
    EXPECT_TRUE(readFile(path("a1/a")) == readFile(path("src/a")));

    // The explicit length ends the range right after the container and leaves out the count field
    // behind it.
    const ToolRun placed = runTool({"unpack", path("host.bin").string(), path("a2").string(),
                                    "--offset", std::to_string(host.size()), "--length",
                                    std::to_string(container.size()), "--password-file", pw()});
    ASSERT_EQ(placed.exit, 0) << placed.err;
    EXPECT_TRUE(readFile(path("a2/a")) == readFile(path("src/a")));

    // At offset 0 the host itself is no container.
    EXPECT_EQ(runTool({"list", path("host.bin").string(), "--password-file", pw()}).exit, 1);
}

// Without --base the names are taken from the current folder; a name with a
// control character is listed with it made harmless, as lockmere-cli shows it.
TEST_F(ZlencTest, PacksFromTheCurrentFolderAndListsNamesSafely)
{
    // A hexadecimal escape takes in every hex digit that follows. It ends correctly here because
    // "n" and "[" are not hex digits; a letter from a to f in that place would change the
    // character.
    writeFile(path("src/bell\x07name\x1b[2J"), noise(5, 1));
    const fs::path before = fs::current_path();
    fs::current_path(path("src"));
    const ToolRun packed =
        runTool({"pack", path("c.zlenc").string(), "--password-file", pw(), "bell\x07name\x1b[2J"});
    // The current folder belongs to the whole process, so it is restored before the assertion,
    // which would leave the test early on failure and let later tests run inside "src".
    fs::current_path(before);
    ASSERT_EQ(packed.exit, 0) << packed.err;

    const ToolRun listed = runTool({"list", path("c.zlenc").string(), "--password-file", pw()});
    ASSERT_EQ(listed.exit, 0) << listed.err;
    // Both control characters become question marks while the printable "[2J" stays. The leading
    // spaces and the newline tie the match to the full name at the end of its line.
    EXPECT_NE(listed.out.find("  bell?name?[2J\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find('\x07'), std::string::npos);
}

TEST_F(ZlencTest, DumpShowsTheChunksAndTheirState)
{
    writeFile(path("src/a"), noise(100, 5));
    ASSERT_EQ(runTool({"pack", path("c.zlenc").string(), "--base", path("src").string(),
                       "--password-file", pw(), "a"})
                  .exit,
              0);
    const ToolRun dumped =
        runTool({"dump", path("c.zlenc").string(), "--inner", "--password-file", pw()});
    ASSERT_EQ(dumped.exit, 0) << dumped.err;
    for (const char* id :
         {"ENCH at 0: 207", "ENCD", "ENCT", "ARCH", "ARCD", "ARCI", "ARGI", "ARCT"}) {
        EXPECT_NE(dumped.out.find(id), std::string::npos) << id;
    }

    Bytes damaged = readFile(path("c.zlenc"));
    // Index 8 + 243 + 20 = 271; the XOR flips a single bit there. The sum depends on the sizes of
    // the parts in front, so a change to the container layout means adjusting it.
    damaged[8 + 243 + 20] ^= 0x40; // inside the first data package
    writeFile(path("d.zlenc"), damaged);
    // Without a password and without --inner, the damage has to be found from the chunk checksum
    // alone. The failure text is expected in the normal output, alongside the chunks listed, while
    // the exit code still reports the error.
    const ToolRun broken = runTool({"dump", path("d.zlenc").string()});
    EXPECT_EQ(broken.exit, 1);
    EXPECT_NE(broken.out.find("ENCD"), std::string::npos);
    EXPECT_NE(broken.out.find("FAILED: CFilterStream: Chunk contents CRC check failed."),
              std::string::npos)
        << broken.out;
}

} // namespace
