/*
 * Encrypts a selection into a temporary folder and has a disc-burning library, loaded at run time,
 * put that folder's contents on a disc or into an image file. RunDiscCommand validates the
 * selection, fills the temporary folder with either separate encrypted files or one
 * self-decrypting program, and passes the folder to BurnFolder. BurnFolder asks for the title,
 * loads the library, sets up a project, runs it and returns the library's result, which
 * outcomeOfBurn turns into the command's outcome. Scope-bound objects own the temporary folder and
 * the options file, so both must outlive the burn that reads them.
 */
#include "operations/DiscCommand.h"

#include "operations/EncryptOperation.h"
#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"
#include "operations/NameProposals.h"
#include "operations/Paths.h"
#include "operations/SelfDecryptBuilder.h"
#include "operations/detail/CommandSelection.h"
#include "platform/HelperFiles.h"
#include "platform/LocalText.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace zelt {

namespace {

// What the disc commands show for "%DISCTYPES%".
constexpr std::string_view kDiscTypes = "CD/DVD";

// The few entry points of libKBRN.so the disc commands call. The component is
// loaded at run time from the helper folder, so its header is not included
// here; these types follow burner/Kbrn.h.
struct KbrnProject;
struct KbrnOptionsFile
{
    // Set to kKbrnOptionsFileMagic by ImageOptions. The struct crosses to the component as a plain
    // void pointer, so nothing in the type system ties the two sides together.
    std::uint32_t magic;
    const char* path;
};
constexpr std::uint32_t kKbrnOptionsFileMagic = 0x4B4F5046u;

// Filled by loadKbrn, which hands it out only when every pointer is set, so BurnFolder calls
// through them without testing each one.
struct KbrnFunctions
{
    KbrnProject* (*createW)(const char16_t*) = nullptr;
    void (*setLanguageIdW)(KbrnProject*, const char16_t*) = nullptr;
    std::int32_t (*setEnableDataDiscProject)(KbrnProject*, std::int32_t) = nullptr;
    std::int32_t (*setIncludeFilesPage)(KbrnProject*, std::int32_t) = nullptr;
    void (*setAppNameW)(KbrnProject*, const char16_t*) = nullptr;
    const char* (*setBigIcon)(KbrnProject*, const char*) = nullptr;
    const char* (*setSmallIcon)(KbrnProject*, const char*) = nullptr;
    void (*setOptionsKeyW)(KbrnProject*, const char16_t*) = nullptr;
    void* (*setOptionsKeyBase)(KbrnProject*, void*) = nullptr;
    std::int32_t (*setProjectType)(KbrnProject*, std::int32_t) = nullptr;
    void* (*setOwnerWindow)(KbrnProject*, void*) = nullptr;
    void (*setDiscTitleW)(KbrnProject*, const char16_t*) = nullptr;
    void (*addFilesAndFoldersW)(KbrnProject*, const char16_t*, const char16_t*,
                                std::int32_t) = nullptr;
    std::int32_t (*execute)(KbrnProject*) = nullptr;
    std::int32_t (*getResult)(KbrnProject*) = nullptr;
    void (*destroy)(KbrnProject*) = nullptr;
};

// F is deduced from the member passed in, so the symbol is cast to whatever type that member
// declares. dlsym knows names only: a declaration that differs from the component's real function
// still binds and goes wrong when called.
template <class F> bool bind(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// The component, loaded once and kept: its engine stays loaded as long as
// the process runs.
std::optional<KbrnFunctions> loadKbrn(const std::string& path)
{
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency shows up
    // as a failed load and not in the middle of a burn. RTLD_LOCAL keeps its symbols from being
    // used by libraries loaded later. A second call gets the same loaded library back.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    KbrnFunctions f;
    // The chain stops at the first name that is missing, and one missing name is enough to reject
    // the component.
    const bool all = bind(library, "KBRN_CreateW", f.createW) &&
                     bind(library, "KBRN_SetLanguageIDW", f.setLanguageIdW) &&
                     bind(library, "KBRN_SetEnableDataDiscProject", f.setEnableDataDiscProject) &&
                     bind(library, "KBRN_DataDisc_SetIncludeFilesPage", f.setIncludeFilesPage) &&
                     bind(library, "KBRN_SetAppNameW", f.setAppNameW) &&
                     bind(library, "KBRN_SetBigIcon", f.setBigIcon) &&
                     bind(library, "KBRN_SetSmallIcon", f.setSmallIcon) &&
                     bind(library, "KBRN_SetOptionsRegistryKeyW", f.setOptionsKeyW) &&
                     bind(library, "KBRN_SetOptionsRegistryKeyBase", f.setOptionsKeyBase) &&
                     bind(library, "KBRN_SetProjectType", f.setProjectType) &&
                     bind(library, "KBRN_SetOwnerWindow", f.setOwnerWindow) &&
                     bind(library, "KBRN_DataDisc_SetDiscTitleW", f.setDiscTitleW) &&
                     bind(library, "KBRN_DataDisc_AddFilesAndFoldersW", f.addFilesAndFoldersW) &&
                     bind(library, "KBRN_Execute", f.execute) &&
                     bind(library, "KBRN_GetResult", f.getResult) &&
                     bind(library, "KBRN_Destroy", f.destroy);
    if (!all) {
        return std::nullopt;
    }
    return f;
}

std::u16string utf16(std::string_view text)
{
    // The length is counted in UTF-16 units before converting, because the conversion fills a
    // string that already has its size. A character outside the basic plane takes four bytes in
    // UTF-8 and two units here.
    std::u16string result(utf16LengthOf(text), u'\0');
    convertUtf8ToUtf16(text, result);
    return result;
}

void tellNoBurner(CUi& ui, OwnerWindow owner, const std::string& path)
{
    const std::string text =
        ReplaceAll(LocalText("zelt.disc.noBurner",
                             "The disc-burning component could not be loaded from %FILE%."),
                   "%FILE%", path);
    ui.messageBox(owner, "zelt.disc.noBurner", text,
                  LocalText("zelt.disc.noBurner.caption", "Cannot burn"), MessageButtons::Ok,
                  MessageIcon::Error);
}

// A value of the settings files' format: key-file escapes for "\" and
// control characters.
std::string keyFileEscaped(std::string_view text)
{
    // A line break in a file name would otherwise end the value early and start a new line in the
    // settings file. For example, a name made of a, a backslash and b comes out with two
    // backslashes between the letters.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The engine's options for one run that saves its image to `imageFile`: a
// settings file of its own in the system's temporary folder (removed by the
// destructor), never the user's settings, so that no later run inherits it.
class ImageOptions
{
public:
    explicit ImageOptions(const std::string& imageFile)
    {
        m_path = MakeTempFile(tempFolderPath());
        if (m_path.empty()) {
            return;
        }
        const std::string text =
            "[Tarvelin Lockmere 2/kbrn]\nimageFile=string:" + keyFileEscaped(imageFile) + "\n";
        // There is no O_CREAT, so the file MakeTempFile made must still be there, and O_NOFOLLOW
        // makes the open fail if a symbolic link now stands at its name.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        // A short write counts as a failure too, since a cut-off path would name a different image
        // file.
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) {
            ::close(fd);
        }
        // Clearing the path makes ready() false and leaves the destructor nothing to delete.
        if (!written) {
            DeleteFileQuiet(m_path);
            m_path.clear();
        }
        // The pointer refers to m_path's own characters, so m_path must not change from here on.
        m_file = {kKbrnOptionsFileMagic, m_path.c_str()};
    }
    ~ImageOptions()
    {
        if (!m_path.empty()) {
            DeleteFileQuiet(m_path);
        }
    }
    // A copy would delete the same file a second time, and its m_file.path would still point into
    // the first object.
    ImageOptions(const ImageOptions&) = delete;
    ImageOptions& operator=(const ImageOptions&) = delete;

    bool ready() const { return !m_path.empty(); }
    // The address is valid only while this object lives.
    void* root() { return &m_file; }

private:
    std::string m_path;
    KbrnOptionsFile m_file{};
};

// The product's icon at one size, when it is installed; otherwise the
// component uses its own.
std::string productIcon(int size)
{
    // Goes two levels up from the helper folder: with /usr/lib/lockmere and size 32 this is
    // /usr/share/lockmere/icons/lockmere-32.png.
    const std::string path =
        helperFolder() + "/../../share/lockmere/icons/lockmere-" + std::to_string(size) + ".png";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// Removes the temporary folder when the command ends, however it ends.
class TempFolder
{
public:
    TempFolder(CUi& ui, OwnerWindow owner) : m_ui(ui), m_owner(owner)
    {
        // An empty path means the folder could not be made; callers test path() before using it.
        m_path = MakeTempFolder(tempFolderPath());
    }
    ~TempFolder()
    {
        if (!m_path.empty()) {
            // The status dialog is left null because RunDiscCommand has already destroyed its own
            // by the time this runs after a burn.
            DeleteFolderTree(OperationContext{m_ui, m_owner, nullptr}, m_path);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    CUi& m_ui;
    OwnerWindow m_owner;
    std::string m_path;
};

CommandOutcome outcomeOfBurn(std::optional<int> result, bool someDropped)
{
    // An empty optional also compares unequal to 1, so a cancelled title, a failed load, -1 and 0
    // all end as Aborted.
    if (result != 1) {
        return CommandOutcome::Aborted;
    }
    return someDropped ? CommandOutcome::SomeSkipped : CommandOutcome::Completed;
}

} // namespace

std::optional<int> BurnFolder(CUi& ui, OwnerWindow owner, const std::string& folder,
                              const std::string& imageFile)
{
    const std::optional<std::string> title = ui.discTitle(owner, kDiscTypes);
    if (!title) {
        return std::nullopt;
    }
    const std::string libraryPath = helperFilePath("libKBRN.so");
    const std::optional<KbrnFunctions> kbrn = loadKbrn(libraryPath);
    if (!kbrn) {
        tellNoBurner(ui, owner, libraryPath);
        return std::nullopt;
    }
    // Declared before the project is created and at function scope, so the options file and the
    // struct pointing to it last until after destroy.
    std::optional<ImageOptions> imageOptions;
    if (!imageFile.empty()) {
        imageOptions.emplace(imageFile);
        if (!imageOptions->ready()) {
            tellNoBurner(ui, owner, libraryPath);
            return std::nullopt;
        }
    }

    // From here on there is no early return, so destroy is reached for each project created. Keep
    // it that way when adding steps.
    KbrnProject* project = kbrn->createW(nullptr);
    if (project == nullptr) {
        tellNoBurner(ui, owner, libraryPath);
        return std::nullopt;
    }
    const std::string language = currentLanguageId();
    if (!language.empty()) {
        kbrn->setLanguageIdW(project, utf16(language).c_str());
    }
    kbrn->setEnableDataDiscProject(project, 1);
    kbrn->setIncludeFilesPage(project, 0);
    kbrn->setAppNameW(project, u"Tarvelin Lockmere 2");
    // Held in named strings so that the pointers passed below stay valid; a null pointer stands
    // for an icon that is not installed.
    const std::string bigIcon = productIcon(32);
    const std::string smallIcon = productIcon(16);
    kbrn->setBigIcon(project, bigIcon.empty() ? nullptr : bigIcon.c_str());
    kbrn->setSmallIcon(project, smallIcon.empty() ? nullptr : smallIcon.c_str());
    kbrn->setOptionsKeyW(project, u"Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn");
    if (imageOptions) {
        kbrn->setOptionsKeyBase(project, imageOptions->root());
    }
    kbrn->setProjectType(project, 1);
    kbrn->setOwnerWindow(project, owner);
    kbrn->setDiscTitleW(project, utf16(*title).c_str());
    kbrn->addFilesAndFoldersW(project, utf16(withoutTrailingSlashes(folder) + "/*").c_str(), u"",
                              1);
    // The outcome is read through getResult, which has to come before destroy ends the project.
    kbrn->execute(project);
    const int result = kbrn->getResult(project);
    kbrn->destroy(project);
    return result;
}

CommandOutcome RunDiscCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                              bool compressed, bool exeForm, const std::string& folder,
                              const std::vector<std::string>& items, const CPassword& password,
                              const std::string& imageFile)
{
    // Made absolute so that the path no longer depends on the current folder: out/../disc.iso in
    // /home/u becomes /home/u/disc.iso. An empty name stays empty, which BurnFolder takes as a
    // request to burn.
    const std::string image =
        imageFile.empty() ? std::string()
                          : std::filesystem::absolute(imageFile).lexically_normal().string();
    std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    // Holds a bare pointer to the status dialog, so the context must not be used after
    // status.reset().
    const OperationContext context{ui, owner, status.get()};

    if (!exeForm) {
        const detail::ValidatedSelection selection = detail::validateForCommand(
            context, protectedItems, kDiscSelection, folder, items);
        if (!selection.valid) {
            return CommandOutcome::Aborted;
        }
        const TempFolder temp(ui, owner);
        if (temp.path().empty()) {
            return CommandOutcome::Aborted;
        }
        status->show();
        EncryptSettings settings;
        settings.compressed = compressed;
        settings.baseFolder = folder;
        settings.outputFolder = temp.path();
        settings.wipeSources = false;
        EncryptProducts products;
        const bool encrypted =
            EncryptItems(context, selection.items, password, settings, &products);
        // Stays empty when encryption fails, so nothing is burnt and the outcome is Aborted.
        std::optional<int> burnt;
        if (encrypted) {
            burnt = BurnFolder(ui, owner, temp.path(), image);
        }
        // Closes the progress dialog before the finishing message is shown.
        status.reset();
        // An item that could not be encrypted is missing from the disc.
        if (burnt == 1) {
            ui.commandFinished(products.counts.done, products.counts.skipped);
        }
        // Items can be lost at two points, in validation and during encryption; either one turns a
        // successful burn into SomeSkipped.
        return outcomeOfBurn(burnt, selection.someDropped || products.counts.skipped > 0);
    }

    std::vector<std::string> entries = items;
    const ValidationResult validation =
        ValidateSelection(context, protectedItems, StateCheck::None, folder, entries, true, true);
    if (!validation) {
        return CommandOutcome::Aborted;
    }
    // The proposal comes from the first entry, so a valid result must leave at least one in the
    // list.
    const std::optional<std::string> name =
        ui.selfDecryptName(owner, proposedExeName(entries.front()));
    if (!name) {
        return CommandOutcome::Aborted;
    }
    const TempFolder temp(ui, owner);
    if (temp.path().empty()) {
        return CommandOutcome::Aborted;
    }
    const std::string exePath = temp.path() + "/" + *name + ".exe";
    // This form asks for a password of its own; the `password` argument is used only by the branch
    // above.
    std::optional<CSecretString> exePassword = ui.newPassword(owner, true, {});
    if (!exePassword) {
        return CommandOutcome::Aborted;
    }
    const CPassword ownPassword(*exePassword);
    // The entered text is wiped as soon as ownPassword has been made from it, so it does not
    // linger through the build and the burn.
    exePassword->clear();
    status->show();
    const bool built =
        BuildSelfDecryptingExe(context, compressed, exePath, folder, entries, ownPassword);
    std::optional<int> burnt;
    if (built) {
        burnt = BurnFolder(ui, owner, temp.path(), image);
    }
    status.reset();
    return outcomeOfBurn(burnt, !validation.dropped.empty());
}

} // namespace zelt
