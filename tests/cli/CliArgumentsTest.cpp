/*
 * Checks how a command line becomes a request and how its paths become a selection, with tables of
 * cases and no program started. parseCliArguments turns the argument list into a CliArguments,
 * whose fields are compared one by one, or throws a CUsageError whose exact text is compared. It
 * judges the form alone: a command without paths passes here. selectionOf then takes the paths and
 * a working folder and gives absolute items with the deepest folder they share.
 */
#include "cli/CliArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelt {
namespace {

using Mode = CliArguments::Mode;

TEST(CliArguments, ParsesCommandsOptionsAndPaths)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        Mode mode;
        std::string command;
        std::vector<std::string> paths;
        std::optional<std::string> passwordFile;
        bool yes;
        // Three states: no value means that neither option was given and the question stays open,
        // true is --overwrite and false is --no-overwrite.
        std::optional<bool> overwrite;
    };
    // An option may stand before or after the command, and its value is never mistaken for a path:
    // in "decrypt --password-file pw x" the only path is "x". After "--" the words "--yes" and
    // "-d" are paths, so yes stays false and the mode stays Command. A lone "-" is a path even
    // without it.
    const Case cases[] = {
        {"a command and paths",
         {"encrypt", "a", "b/c"},
         Mode::Command,
         "encrypt",
         {"a", "b/c"},
         std::nullopt,
         false,
         std::nullopt},
        {"options before and after",
         {"--yes", "wipe", "a", "--overwrite"},
         Mode::Command,
         "wipe",
         {"a"},
         std::nullopt,
         true,
         true},
        {"a password file as the next argument",
         {"decrypt", "--password-file", "pw", "x"},
         Mode::Command,
         "decrypt",
         {"x"},
         "pw",
         false,
         std::nullopt},
        {"a password file after an equals sign",
         {"--password-file=my pw", "decrypt", "x"},
         Mode::Command,
         "decrypt",
         {"x"},
         "my pw",
         false,
         std::nullopt},
        {"paths after a double dash",
         {"wipe", "--", "--yes", "-d"},
         Mode::Command,
         "wipe",
         {"--yes", "-d"},
         std::nullopt,
         false,
         std::nullopt},
        {"a lone dash is a path",
         {"wipe", "-"},
         Mode::Command,
         "wipe",
         {"-"},
         std::nullopt,
         false,
         std::nullopt},
        {"no overwrite",
         {"--no-overwrite", "decrypt", "x"},
         Mode::Command,
         "decrypt",
         {"x"},
         std::nullopt,
         false,
         false},
        {"a command without paths",
         {"changepassword"},
         Mode::Command,
         "changepassword",
         {},
         std::nullopt,
         false,
         std::nullopt},
        {"the direct decryption",
         {"-d", "/a/b.zlenc"},
         Mode::DirectDecrypt,
         "",
         {"/a/b.zlenc"},
         std::nullopt,
         false,
         std::nullopt},
        {"help wins over everything else",
         {"frob", "x", "--help", "--version"},
         Mode::Help,
         "",
         {},
         std::nullopt,
         false,
         std::nullopt},
        {"version wins over a command",
         {"encrypt", "x", "--version"},
         Mode::Version,
         "",
         {},
         std::nullopt,
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliArguments parsed = parseCliArguments(c.arguments);
        EXPECT_EQ(parsed.mode, c.mode);
        // Help and version win over the rest of the line, even over an unknown command such as
        // "frob", so the other fields carry no promise in these modes.
        if (c.mode == Mode::Help || c.mode == Mode::Version) {
            continue;
        }
        EXPECT_EQ(parsed.command, c.command);
        EXPECT_EQ(parsed.paths, c.paths);
        EXPECT_EQ(parsed.passwordFile, c.passwordFile);
        EXPECT_EQ(parsed.yes, c.yes);
        EXPECT_EQ(parsed.overwrite, c.overwrite);
    }
}

TEST(CliArguments, TakesTheDiscTitleAndTheImageFile)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::optional<std::string> title;
        std::optional<std::string> image;
        std::vector<std::string> paths;
    };
    // The value after an equals sign runs from the first one to the end, so "--image=a=b.iso"
    // gives "a=b.iso", and it may look like an option itself, as in "--disc-title=--image". After
    // "--" the word "--image" is a path and the option stays unset.
    const Case cases[] = {
        {{"encryptdisc", "x"}, std::nullopt, std::nullopt, {"x"}},
        {{"--disc-title", "My Disc", "encryptdisc", "x", "--image", "out.iso"},
         "My Disc",
         "out.iso",
         {"x"}},
        {{"--disc-title=--image", "--image=a=b.iso", "encryptexedisc", "x"},
         "--image",
         "a=b.iso",
         {"x"}},
        {{"encryptdisc", "--", "--image", "x"}, std::nullopt, std::nullopt, {"--image", "x"}},
    };
    for (const Case& c : cases) {
        // The first argument labels the row in a failure, so a row must not have an empty argument
        // list.
        SCOPED_TRACE(c.arguments.front());
        const CliArguments parsed = parseCliArguments(c.arguments);
        EXPECT_EQ(parsed.discTitle, c.title);
        EXPECT_EQ(parsed.imageFile, c.image);
        EXPECT_EQ(parsed.paths, c.paths);
    }
}

TEST(CliArguments, TakesTheNameOfTheProgramOrArchive)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // No value means the option was absent; an empty string means it was given with an empty
        // name, and the two must stay distinct.
        std::optional<std::string> name;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {{"encryptexe", "--name", "Holiday", "a"}, "Holiday", {"a"}},
        {{"--name=My Files", "emailcompressed", "a"}, "My Files", {"a"}},
        // An empty name is the name dialog's to refuse, as if typed.
        {{"--name=", "encryptexe", "a"}, "", {"a"}},
        {{"encryptexe", "a", "--", "--name"}, std::nullopt, {"a", "--name"}},
    };
    for (const Case& c : cases) {
        const CliArguments parsed = parseCliArguments(c.arguments);
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.paths, c.paths);
    }
}

TEST(CliArguments, RefusesCommandLinesItCannotRun)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    // An empty file name or title is refused like a missing one, unlike an empty --name. A
    // repeated option is an error even when the two spellings differ, as in "--image a --image=b".
    // The second "-d" in "-d -d a" counts as standing in a command's place. "--disc-titles" must
    // not be accepted because it begins like a known option.
    const Case cases[] = {
        {{}, "no command given"},
        {{"--yes"}, "no command given"},
        {{"encrypt", "--frob"}, "unknown option '--frob'"},
        {{"encrypt", "x", "--password-file"}, "--password-file needs a file name"},
        {{"--password-file=", "encrypt", "x"}, "--password-file needs a file name"},
        {{"--password-file", "a", "--password-file", "b", "encrypt", "x"},
         "--password-file can be given only once"},
        {{"encryptexe", "x", "--name"}, "--name needs a name"},
        {{"--name=a", "--name", "b", "encryptexe", "x"}, "--name can be given only once"},
        {{"--overwrite", "--no-overwrite", "decrypt", "x"},
         "--overwrite and --no-overwrite cannot be given together"},
        {{"-d"}, "-d needs exactly one file"},
        {{"-d", "a", "b"}, "-d needs exactly one file"},
        {{"decrypt", "-d", "a"}, "-d takes the place of a command"},
        {{"-d", "-d", "a"}, "-d takes the place of a command"},
        {{"encryptdisc", "x", "--image"}, "--image needs a file name"},
        {{"--image=", "encryptdisc", "x"}, "--image needs a file name"},
        {{"--image", "a", "--image=b", "encryptdisc", "x"}, "--image can be given only once"},
        {{"--disc-title", "", "encryptdisc", "x"}, "--disc-title needs a title"},
        {{"--disc-title=A", "--disc-title=B", "encryptdisc", "x"},
         "--disc-title can be given only once"},
        {{"--disc-titles", "T", "encryptdisc", "x"}, "unknown option '--disc-titles'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parseCliArguments(c.arguments);
            // Records the failure and lets the loop go on to the next row. An exception of another
            // type is not caught below, so it fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const CUsageError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(CliSelection, MakesPathsAbsoluteAndTakesTheirDeepestCommonFolder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        std::string folder;
        std::vector<std::string> items;
    };
    // The folder is found by whole names, not by characters: "/data/ab/x" and "/data/abc/y" share
    // the text "/data/ab" but the folder "/data". Dots go first: from "/work/here", "./x/../y" is
    // "/work/here/y" and "../z" is "/work/z", which share "/work". A single item takes its parent
    // as the folder, except the root, which is its own.
    const Case cases[] = {
        {"one relative file", {"a.txt"}, "/work/here", {"/work/here/a.txt"}},
        {"files of one folder", {"/d/a", "/d/b"}, "/d", {"/d/a", "/d/b"}},
        {"a file and a folder deeper down", {"/d/a", "/d/e/f/g"}, "/d", {"/d/a", "/d/e/f/g"}},
        {"a trailing separator names the folder", {"sub/"}, "/work/here", {"/work/here/sub"}},
        {"dots resolved in the text", {"./x/../y", "../z"}, "/work", {"/work/here/y", "/work/z"}},
        {"folders that share only the root", {"/a/x", "/b/y"}, "/", {"/a/x", "/b/y"}},
        {"a name that only begins alike",
         {"/data/ab/x", "/data/abc/y"},
         "/data",
         {"/data/ab/x", "/data/abc/y"}},
        {"the root itself", {"/"}, "/", {"/"}},
        {"a doubled separator", {"//d//a"}, "/d", {"/d/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliSelection selection = selectionOf(c.paths, "/work/here");
        EXPECT_EQ(selection.folder, c.folder);
        EXPECT_EQ(selection.items, c.items);
    }
    const std::vector<std::string> empty{""};
    // An empty path is refused instead of being resolved to the working folder, which would select
    // everything in it.
    EXPECT_THROW(selectionOf(empty, "/work/here"), CUsageError);
}

} // namespace
} // namespace zelt
