#include "app/CommandTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace zelt {
namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

TEST(CommandTable, HoldsThirteenCommandsInIndexOrderWithDistinctIds)
{
    const auto& table = commandTable();
    ASSERT_EQ(table.size(), 13U);
    std::set<std::string_view> ids;
    for (std::size_t index = 0; index < table.size(); ++index) {
        const CommandInfo& info = table[index];
        SCOPED_TRACE(std::string(info.id));
        EXPECT_EQ(indexOf(info.command), index);
        EXPECT_EQ(commandAt(index), info.command);
        EXPECT_EQ(&commandInfo(info.command), &info);
        // Verbs of the file manager: plain lower-case words.
        EXPECT_FALSE(info.id.empty());
        EXPECT_TRUE(std::ranges::all_of(info.id, [](char c) { return c >= 'a' && c <= 'z'; }));
        EXPECT_TRUE(ids.insert(info.id).second) << "id given twice";
    }
    EXPECT_FALSE(commandAt(kCommandCount));
}

TEST(CommandTable, FillsEveryRowWithLocalizableTexts)
{
    for (const CommandInfo& info : commandTable()) {
        SCOPED_TRACE(std::string(info.id));
        EXPECT_TRUE(info.nameKey.starts_with("zelt.Command.")) << info.nameKey;
        EXPECT_TRUE(info.nameKey.ends_with(".Name")) << info.nameKey;
        EXPECT_TRUE(info.helpKey.starts_with("zelt.Command.")) << info.helpKey;
        EXPECT_TRUE(info.helpKey.ends_with(".Help")) << info.helpKey;
        // Name and help belong to the same command.
        EXPECT_EQ(info.nameKey.substr(0, info.nameKey.size() - 5),
                  info.helpKey.substr(0, info.helpKey.size() - 5));
        EXPECT_FALSE(info.nameDefault.empty());
        EXPECT_FALSE(info.helpDefault.empty());
        // Once localized, no placeholder is left.
        EXPECT_FALSE(contains(commandName(info.command), "%"));
        EXPECT_FALSE(contains(commandHelp(info.command), "%"));
        EXPECT_EQ(contains(info.id, "disc"), contains(commandName(info.command), kDiscTypes));
        EXPECT_EQ(contains(info.id, "disc"), contains(commandHelp(info.command), kDiscTypes));
    }
    EXPECT_EQ(commandName(CommandId::EncryptDisc), "Encrypt to CD/DVD");
    EXPECT_EQ(commandHelp(CommandId::EncryptExeDisc),
              "Encrypts the selected files into a single self-decrypting .EXE file and burns it "
              "to CD/DVD.");
}

TEST(CommandTable, KeepsItsFlagsConsistent)
{
    std::set<std::string_view> available;
    for (const CommandInfo& info : commandTable()) {
        SCOPED_TRACE(std::string(info.id));
        const bool changesPassword = info.command == CommandId::ChangePassword;
        // Only changepassword works without files, and it asks in the
        // caller's own window rather than on a thread.
        EXPECT_EQ(info.needsSelection, !changesPassword);
        EXPECT_EQ(info.runsOnWorker, info.needsSelection);
        // The current password is needed only where it encrypts or decrypts:
        // self-decrypting files and mailed archives get a password of their own.
        const bool ownPassword = contains(info.id, "exe") || contains(info.id, "email");
        const bool usesCurrentPassword =
            contains(info.id, "crypt") && !ownPassword && info.command != CommandId::Wipe;
        EXPECT_EQ(info.needsPassword, usesCurrentPassword);
        if (info.available) {
            available.insert(info.id);
        }
    }
    // This version runs every command.
    EXPECT_EQ(available.size(), kCommandCount);
}

TEST(CommandTable, FindsCommandsByTheirExactId)
{
    for (const CommandInfo& info : commandTable()) {
        EXPECT_EQ(findCommand(info.id), info.command) << info.id;
    }
    EXPECT_EQ(findCommand("wipe"), CommandId::Wipe);
    for (const char* other : {"Wipe", "wipe ", " wipe", "", "wip", "wipes"}) {
        EXPECT_FALSE(findCommand(other)) << '"' << other << '"';
    }
}

} // namespace
} // namespace zelt
