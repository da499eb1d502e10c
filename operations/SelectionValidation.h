#pragma once

#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelt {

// Selection validation: before an operation touches a file, the selection it
// was given is cleaned. Essential operating-system items are taken out,
// folders are expanded into their contents, files in the wrong encryption
// state are dropped and, for the commands that build one archive, every item
// is made relative to the selection's folder. Each kind of removal is shown in
// one message box that lets the user go on (OK) or stop (Cancel).
//
// Symbolic links are never followed out of a selection: a selected link, and
// every link met while expanding a folder, is dropped and reported, and no
// expansion descends into a linked folder. Special files (FIFOs, sockets,
// devices) are dropped the same way, since opening one can block or read a
// device instead of a file.

// One protected operating-system item: `path` is absolute, without a trailing
// "/" (except "/" itself); `depth` says how far below it items are protected:
// -1 the whole tree, 0 the item itself only, 1 the item and its direct
// children, 2 down to grandchildren.
struct ProtectedItem
{
    std::string path;
    int depth = 0;
    // Instead of `depth`: the entries directly in `path` whose names begin
    // with "." (a profile's settings and application data) and their whole
    // trees; `path` itself is not covered by this entry.
    bool hiddenEntries = false;
};

// The protected operating-system items of this machine. Not changed after it
// is built; any number of threads may read it at once.
class CProtectedItemList
{
public:
    // The list built from the environment:
    //   "/" (0); /bin /boot /dev /etc /lib* /proc /run /sbin /sys /usr /var
    //   (whole tree); the home folder itself (0) and every hidden entry
    //   directly in it (whole tree), the profile and its application data;
    //   /home (1), the profiles; the XDG user folders (Desktop, Documents,
    //   ... as user-dirs.dirs in $XDG_CONFIG_HOME names them, else their
    //   usual names below the home folder; 0: the folder, not what it holds);
    //   $XDG_CONFIG_HOME and $XDG_CACHE_HOME (whole tree); the autostart and
    //   menu folders of /etc/xdg (whole tree); /opt and /usr/local (0), the
    //   program folders. Ordinary files and folders in the home folder are
    //   not protected.
    // The home folder is $HOME, else the password database's entry; the XDG
    // folders take their defaults below it when their variables are unset or
    // not absolute. An entry whose path cannot be determined (no home folder
    // at all) is left out; /lib* stands for the /lib folders that exist. An
    // entry that reaches a different place through symbolic links (/bin ->
    // /usr/bin on merged systems, a linked home) is added a second time in its
    // resolved form, with the same depth.
    static CProtectedItemList forThisSystem();

    // Appends an entry; a trailing separator of `path` is dropped (not from
    // "/" itself).
    void add(std::string path, int depth);
    // Appends an entry protecting the hidden entries directly in `path`.
    void addHiddenEntries(std::string path);

    // True when some entry's pathDepth(path, entry.path) is not -1 and is at
    // most the entry's depth, or the entry protects its whole tree, or `path`
    // lies in or below a hidden entry the entry protects. `path` is compared
    // in its normalised form (normalisedPath), so that "//" or "/usr/.." is
    // "/". Purely textual: nothing is looked up on disk.
    bool isProtected(std::string_view path) const;

    // The entries that can protect an entry of `folder` or anything below it:
    // those at or above the folder and those below it. isProtected gives the
    // same answers with it for such paths, without going through the whole
    // list for every file of a large folder.
    CProtectedItemList forPathsIn(std::string_view folder) const;

    const std::vector<ProtectedItem>& items() const { return m_items; }

private:
    std::vector<ProtectedItem> m_items;
};

// The encryption state an operation wants its files in.
enum class StateCheck
{
    None = 0,          // no check
    DropEncrypted = 1, // files that are already encrypted are dropped (encrypting)
    DropPlain = 2,     // files that are not encrypted are dropped (decrypting)
};

// The three validation settings of a command.
struct SelectionSettings
{
    StateCheck stateCheck = StateCheck::None;
    bool includeFolders = false; // folders stay in the list, before their contents
    bool relativeOnly = false;   // items must lie below the folder and become relative
};

// Each command's settings: encrypt and encryptcompressed, and the two disc
// commands that burn .zlenc files, drop what is encrypted already.
inline constexpr SelectionSettings kEncryptSelection{StateCheck::DropEncrypted, false, false};
inline constexpr SelectionSettings kDecryptSelection{StateCheck::DropPlain, false, false};
inline constexpr SelectionSettings kWipeSelection{StateCheck::None, true, false};
inline constexpr SelectionSettings kDiscSelection{StateCheck::DropEncrypted, false, false};
// Every command that packs one self-decrypting program (encryptexe,
// encryptexecompressed, the two EXE disc commands, emailexecompressed): the
// archive keeps the folders, named below the selection's folder.
inline constexpr SelectionSettings kSelfDecryptSelection{StateCheck::None, true, true};
// emailcompressed: every file becomes one .zlenc of its own, encrypted or not.
inline constexpr SelectionSettings kEmailSelection{StateCheck::None, false, false};

// How deep `candidate` lies below `base`: -1 when it does not lie in or below
// it, 0 when it is the base itself, else the number of separators in the rest
// of the candidate ("/a/b" below "/a" gives 1, "/a/b/c/d" gives 3). Code points
// match when equal after simple Unicode case folding, and "\" and "/" match
// each other; bytes that are not UTF-8 must be equal. A base with a trailing
// separator matches only what continues with another separator.
int pathDepth(std::string_view candidate, std::string_view base);

// `path` with repeated and trailing "/" collapsed and "." and ".." resolved
// by their text ("/usr/../" gives "/", "//" gives "/"); ".." above the root
// stays at the root, and a relative path keeps its leading "..". Nothing is
// looked up on disk, so a ".." after a link is resolved as if the link were a
// folder: callers that care where a path really lies resolve it as well.
std::string normalisedPath(std::string_view path);

// What a message shows for `path`: its part below `folder` (RelativePath) when
// it lies there, else the full path (always for an empty folder).
std::string displayName(std::string_view path, std::string_view folder);

// What a validation took out of a selection, one list per reason, each in the
// order the items were met. Entries are full paths.
struct DroppedItems
{
    std::vector<std::string> protectedItems;   // essential operating-system items
    std::vector<std::string> notFollowed;      // symbolic links and special files
    std::vector<std::string> unreadable;       // files left out at the open box (Ignore)
    std::vector<std::string> alreadyEncrypted; // StateCheck::DropEncrypted
    std::vector<std::string> notEncrypted;     // StateCheck::DropPlain
    std::vector<std::string> notRelative;      // `relativeOnly`: not below the folder
    // Folders whose contents could not be read (no permission, a path too
    // long, ...), with the system's reason for each (same order).
    std::vector<std::string> unlisted;
    std::vector<std::string> unlistedReasons;

    bool empty() const
    {
        return protectedItems.empty() && notFollowed.empty() && unreadable.empty() &&
               alreadyEncrypted.empty() && notEncrypted.empty() && notRelative.empty() &&
               unlisted.empty();
    }
};

// The outcome of ValidateSelection. Converts to `valid`, so that a caller
// that only asks whether to go on can test it directly.
struct ValidationResult
{
    bool valid = false;   // the operation may run on the items left
    DroppedItems dropped; // what was taken out, also when the validation stopped

    explicit operator bool() const { return valid; }
};

// Cleans `items` (full paths) in place for an operation on the selection made
// in `folder` (may be empty) and returns whether the operation may run, with
// every item it dropped (a caller tells from it whether the user went on with
// less than was selected):
//
// 1. Every item present at the start: a protected one (by its path as given,
//    or as it lies on disk with its folder's links resolved) is dropped and
//    reported; a symbolic link or special file is dropped and reported; an
//    existing folder stays only with `includeFolders` and its contents are
//    appended after the last item: each folder's own entries (sorted by
//    name) before the contents of its sub-folders, folders among the entries
//    only with `includeFolders`, protected entries and links reported and not
//    entered. Files, and paths that do not exist, stay. A folder whose
//    contents cannot be read (wholly or in part) is recorded as unlisted with
//    the system's reason; it, and every selected folder holding it, is
//    dropped, since it cannot be emptied. Then each file or folder named more
//    than once (directly, through its folder, under two spellings or two hard
//    links: one device and inode) stays only where it was met first; a path
//    that does not exist, only under its first normalised spelling.
// 2. With a state check, every file is opened (OpenFileChecked's box: Abort
//    ends the validation with false, Ignore drops the file without a report)
//    and dropped when already encrypted (DropEncrypted) or not encrypted
//    (DropPlain); such files are reported.
// 3. The reports, in this order: protected items, links and special files,
//    unlisted folders (each with its reason), already encrypted, not
//    encrypted. Each is one warning box with OK and Cancel (caption "Items
//    ignored") listing at most 20 display names and then "..."; Cancel
//    returns false at once.
// 4. With `relativeOnly`, items that do not lie below `folder` (all of them
//    when it is empty) are dropped and reported by full path in a fourth box
//    of the same kind; the others become relative paths.
// 5. No item left: the error box "No valid items have been selected."
//    ("Cannot continue") and false.
//
// Boxes go through context.ui, owned by context.owner. Never throws (except
// std::bad_alloc).
ValidationResult ValidateSelection(const OperationContext& context,
                                   const CProtectedItemList& protectedItems, StateCheck stateCheck,
                                   const std::string& folder, std::vector<std::string>& items,
                                   bool includeFolders, bool relativeOnly);

} // namespace zelt
