// libKBRN.so: the project record behind the flat interface of Kbrn.h, and its
// binding to the burning engine (docs/burning.md).

#include "burner/Kbrn.h"

#include "burner/EngineRecord.h"
#include "burner/KbrnRules.h"
#include "platform/LocalText.h"
#include "platform/Unicode.h"

#include <array>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using kbrn::Word;

namespace {

// Collects the settings of a disc-burning project behind a C interface and hands them to a burning
// engine that is loaded at run time. Creating a handle opens the engine library, looks up its
// entry points and sets the default folders; setters and list additions then only change fields of
// the project. Running it or sending a problem report first flattens these fields into arrays of
// machine words that point at the project's own strings, then passes the UTF-16 record to the
// engine. The engine calls back with the project pointer stored in that record, and the callbacks
// pass the event on to the host's handlers. The outcome of a run stays in the project until the
// next run.
constexpr const char* kProductName = "KBRN Disc Burner";
// Held as UTF-16, so build converts it to UTF-8 and then to the form of the record it fills.
constexpr const char16_t* kAboutText = u"KBRN disc-burning component of Lockmere";
// Takes effect when the host's post action is empty. The $REPORTTITLE$ marker is passed to the
// engine as it stands; nothing here fills it in.
constexpr const char* kBuiltInPostAction = "mailto:support@tarvelin.example?subject=$REPORTTITLE$";

// The length is measured first so that the buffer has its final size before the conversion writes
// into it. Empty text gives an empty string.
std::u16string toW(std::string_view text)
{
    std::u16string result(zelt::utf16LengthOf(text), u'\0');
    zelt::convertUtf8ToUtf16(text, result);
    return result;
}

// The reverse of toW, with the same measure-then-fill order. Text keeps UTF-8 as its source form,
// so wide input from the host passes through here first.
std::string toA(std::u16string_view text)
{
    std::string result(zelt::utf8LengthOf(text), '\0');
    zelt::convertUtf16ToUtf8(text, result);
    return result;
}

// A text setting in both forms.
struct Text
{
    // Must stay declared before a: members are initialised in declaration order, and the
    // constructor has to convert the UTF-8 argument into w before it moves that argument into a.
    // In the other order w would be made from a moved-from string.
    std::u16string w;
    std::string a;

    Text() = default;
    explicit Text(std::string utf8) : w(toW(utf8)), a(std::move(utf8)) {}

    // The wide form is not stored as given. It is converted to UTF-8 and back by the constructor,
    // so both forms come from the same UTF-8 string. A null pointer becomes empty text, which
    // makes null and empty the same for a plain Text setting.
    static Text fromW(const char16_t* value) { return Text(value ? toA(value) : std::string()); }
    static Text fromA(const char* value)
    {
        return Text(value ? std::string(value) : std::string());
    }

    // Picks the form by character type, so one build template can fill both records. The pointer
    // refers to this object's own buffer and holds only until the Text is assigned, moved or
    // destroyed.
    template <class C> const C* get() const
    {
        if constexpr (std::is_same_v<C, char16_t>) {
            return w.c_str();
        } else {
            return a.c_str();
        }
    }
};

// One row of the help table. The id is what the host uses to find the page, while the context
// number is what goes to the engine. A missing file means that the topic is passed alone; a file
// set to empty text still counts as set.
struct HelpPage
{
    std::int32_t id;
    std::int32_t context;
    std::optional<Text> file;
    Text topic;
};

// One item of a disc's contents, flattened by fillDisc to three words. A folder to be created has
// no source, and this reaches the engine as a zero word, not as an empty string.
struct Entry
{
    Word word = 0;
    std::optional<Text> source;
    Text target;
};

struct DiscProject
{
    bool includeFilesPage = true;
    // -1 means that the host has made no choice. The setter stores only 0 or 1, so once it has
    // been called the setting can't go back to -1.
    std::int32_t verifyDefault = -1;
    Text verifyWarning;
    // Unset and empty differ here: an unset title gives the engine a zero word, an empty one gives
    // it a pointer to an empty string.
    std::optional<Text> title;
    std::vector<Entry> entries;
};

// One parameter record with its sub-records, for one text form. Every array
// lives as long as the record, so that the pointers in it stay valid until
// the record is rebuilt.
template <class C> struct RecordSet
{
    // The array whose address is given to the engine. The other arrays are reached through
    // pointers stored in it, directly or by way of subRecords.
    std::array<Word, kbrn::kMainWords> main{};
    std::array<Word, kbrn::kSubRecordSlots> subRecords{};
    std::array<Word, 4> audio{};
    std::array<Word, kbrn::kDiscWords> data{};
    std::array<Word, kbrn::kDiscWords> mp3{};
    std::array<Word, 4> help{};
    std::array<Word, 7> plugins{};
    // Flat tables that grow while the record is built. Growth can move their storage, so data()
    // may be taken only after the last push_back for that table.
    std::vector<Word> audioFiles, dataEntries, mp3Entries, helpEntries, pluginFolders,
        pluginObjects;
    std::deque<std::basic_string<C>> texts; // texts made for the record only

    // Must run before each build. The tables are filled by appending, so leftovers would repeat
    // earlier entries, and words that build sets only under a condition rely on being zero here.
    // Clearing texts also ends the life of strings that an earlier build pointed to.
    void clear()
    {
        main.fill(0);
        subRecords.fill(0);
        audio.fill(0);
        data.fill(0);
        mp3.fill(0);
        help.fill(0);
        plugins.fill(0);
        audioFiles.clear();
        dataEntries.clear();
        mp3Entries.clear();
        helpEntries.clear();
        pluginFolders.clear();
        pluginObjects.clear();
        texts.clear();
    }

    // Gives a temporary string a home for as long as the record is unchanged and returns its
    // address as a word. The deque matters: push_back leaves existing elements where they are,
    // whereas a growing vector would move them, and short strings stored inside the string object
    // would then change address.
    Word keep(std::basic_string<C> text)
    {
        texts.push_back(std::move(text));
        return reinterpret_cast<Word>(texts.back().c_str());
    }
};

// Stores the address without copying, so the text has to outlive the record's use. Use keep for a
// string that has no other owner.
template <class C> Word wordOf(const C* text)
{
    return reinterpret_cast<Word>(text);
}

// Turns UTF-8 text into the record's character type. It returns a new string in both cases, so the
// result has to go through keep before its address is put in a record.
template <class C> std::basic_string<C> form(const std::string& utf8)
{
    if constexpr (std::is_same_v<C, char16_t>) {
        return toW(utf8);
    } else {
        return utf8;
    }
}

// Finds the folder of the library that contains this code by asking the loader which file the
// address of KBRN_CreateA belongs to. The result has no trailing slash: "/opt/app/libKBRN.so"
// gives "/opt/app". It is empty when the lookup fails, when the path has no slash, and also for a
// file directly under the root.
std::string ownFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KBRN_CreateA), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

struct KBRN_Project
{
    // Engine binding.
    void* engine = nullptr;
    kbrn::StartFunction start = nullptr;
    kbrn::FreeResultsFunction freeResults = nullptr;
    kbrn::SendReportFunction sendReport = nullptr;
    kbrn::MainWindowFunction mainWindowOf = nullptr;
    kbrn::AboutFunction aboutMessage = nullptr;
    // The engine's main window as last reported through mainWindowOf. It is null until one of the
    // window or menu events has asked for it.
    void* engineMainWindow = nullptr;

    // File and folder names are appended to this directly, with no separator added, so it has to
    // end with one.
    std::string engineFolder;
    std::string ownBigIcon, ownSmallIcon;

    KBRN_WINDOW owner = nullptr;
    Text imageFolder, languageFolder;
    std::vector<Text> pluginFolders;
    // Raw pointers given by the host. They are copied into the record as they are and never
    // deleted here, so the host has to keep the objects alive while the engine may use them.
    std::vector<void*> pluginObjects;
    KBRN_OPTIONS_ROOT optionsRoot = KBRN_OPTIONS_USER;
    Text optionsKey{"Software\\Tarvelin\\KBRN"};
    // Starts as the language tag of the locale at creation. The host can replace it, and
    // buildRecords still passes the current locale as a further candidate.
    Text language{zelt::LanguageTagFromLocale()};
    Text defaultLanguage;
    // Null means that the host chose no icon; build then uses the paths in ownBigIcon and
    // ownSmallIcon.
    KBRN_ICON bigIcon = nullptr, smallIcon = nullptr;
    Text appName{kProductName};
    // Kept for the host only: it can be set and read back, and it is not put in the records.
    void* userData = nullptr;
    KBRN_InitHandler initHandler = nullptr;
    KBRN_CommandHandler commandHandler = nullptr;
    KBRN_MenuModifyHandler menuModifyHandler = nullptr;
    KBRN_BOOL showMenu = 0;
    // These four count only when projectType leaves the choice to the user. With a fixed project
    // type build ignores them.
    KBRN_BOOL audioEnabled = 0, mp3Enabled = 0, dataEnabled = 0, copyEnabled = 0;
    KBRN_BOOL allowMultiple = 1;
    std::int32_t projectType = 0;
    std::vector<HelpPage> helpPages;
    KBRN_BOOL audioTracksPage = 1;
    // 1 is on, 0 is off, and other values are passed to the engine as no choice.
    std::int32_t audioNormalize = -1;
    KBRN_BOOL audioAbortOnErrors = 0;
    std::vector<Text> audioFiles;
    DiscProject data, mp3;
    Text companyName{"Tarvelin"};
    Text postAction;
    Text postEncoding{"text/plain"};
    std::int32_t textStyle = 0;
    std::int32_t textColor = 0;
    std::int32_t haloColor = 0xFFFFFF;
    // Outcome of the last run: 1 finished, 0 failed or not run yet, -1 cancelled.
    std::int32_t result = 0;

    // Both records live inside the project, so their storage lasts as long as the handle does.
    // Their pointers lead into the settings above as well as into their own arrays, so a text
    // setting or list changed after a build makes the affected pointers stale until the next
    // build.
    RecordSet<char16_t> recordW;
    RecordSet<char> recordA;

    KBRN_Project()
    {
        // Pairs of page id and engine context number. The table is parallel to kTopics: position i
        // in both describes the same page, so a page must be added or moved in both. For example,
        // position 5 joins page 200 and context 500 with the data disc's files page.
        static constexpr std::array<std::pair<std::int32_t, std::int32_t>, 16> kPages{
            {{0, 0},
             {1, 600},
             {100, 10640},
             {101, 10650},
             {102, 10660},
             {200, 500},
             {201, 300},
             {202, 400},
             {203, 10635},
             {300, 10690},
             {301, 10700},
             {302, 10750},
             {303, 10710},
             {400, 60500},
             {401, 60300},
             {402, 60400}}};
        static constexpr std::array<const char*, 16> kTopics{"::/kbrn_contents.htm",
                                                             "::/kbrn_projectpage.htm",
                                                             "::/kbrn_audiocd_trackspage.htm",
                                                             "::/kbrn_audiocd_optionspage.htm",
                                                             "::/kbrn_audiocd_writepage.htm",
                                                             "::/kbrn_datadisc_filespage.htm",
                                                             "::/kbrn_datadisc_optionspage.htm",
                                                             "::/kbrn_datadisc_writepage.htm",
                                                             "::/kbrn_datadisc_selectdrive.htm",
                                                             "::/kbrn_copydisc_selectsource.htm",
                                                             "::/kbrn_copydisc_optionspage.htm",
                                                             "::/kbrn_copydisc_writepage.htm",
                                                             "::/kbrn_copydisc_readpage.htm",
                                                             "::/kbrn_mp3disc_filespage.htm",
                                                             "::/kbrn_mp3disc_optionspage.htm",
                                                             "::/kbrn_mp3disc_writepage.htm"};
        // Pages start without a help file, so until the host sets one the engine receives just the
        // topic. The list isn't resized after this loop, which keeps the pointers returned by page
        // valid for the life of the project.
        for (std::size_t i = 0; i < kPages.size(); ++i) {
            helpPages.push_back(
                {kPages[i].first, kPages[i].second, std::nullopt, Text(kTopics[i])});
        }
    }

    // A linear search by id that gives null for an unknown page. The help setters rely on that to
    // ignore such an id, and the help getters to return null.
    HelpPage* page(std::int32_t id)
    {
        for (HelpPage& candidate : helpPages) {
            if (candidate.id == id) {
                return &candidate;
            }
        }
        return nullptr;
    }

    // Empty input selects the "images" folder beside the engine, so a host can return to the
    // default by passing null or "". engineFolder must already be set, otherwise the default would
    // be a bare relative name. Other input is stored as kbrn::absoluteLocation returns it, so the
    // getter may give back different text from what was set.
    void setImageFolder(std::string value)
    {
        imageFolder = Text(value.empty() ? engineFolder + "images" : kbrn::absoluteLocation(value));
    }
    // Follows the same rule as setImageFolder, with "lang" as the default. buildRecords searches
    // this folder for the language file.
    void setLanguageFolder(std::string value)
    {
        languageFolder =
            Text(value.empty() ? engineFolder + "lang" : kbrn::absoluteLocation(value));
    }

    template <class C> void build(RecordSet<C>& record, const std::string& languageFile);
    void buildRecords();
};

namespace {

// Maps the tri-state setting to the engine's numbering: 1 stays 1, 0 becomes 2, and -1 or another
// value becomes 0. Off needs a number of its own because zero already means that nothing was
// chosen.
Word verifyWordOf(std::int32_t verifyDefault)
{
    return verifyDefault == 1 ? 1 : verifyDefault == 0 ? 2 : 0;
}

// Called by the engine with the pointer that build stored as the context word, which is why the
// cast is valid. The engine gets 0 whether or not a handler is set, so the host can't answer a
// command through this path.
std::int32_t commandEvent(void* context, std::int32_t command, std::int32_t value)
{
    auto* project = static_cast<KBRN_Project*>(context);
    if (project->commandHandler != nullptr) {
        project->commandHandler(project, command, value);
    }
    return 0;
}

// Asks the engine only while no window is stored, so a known window is kept. mainWindowEvent, in
// contrast, replaces it.
void fetchMainWindow(KBRN_Project* project)
{
    if (project->engineMainWindow == nullptr && project->mainWindowOf != nullptr) {
        project->engineMainWindow = project->mainWindowOf();
    }
}

// Stores the main window before the host's handler runs, in case no earlier event has done so. The
// handler's result goes back to the engine unchanged; without a handler the answer is 0.
std::intptr_t menuEvent(void* context, std::int32_t menu)
{
    auto* project = static_cast<KBRN_Project*>(context);
    fetchMainWindow(project);
    return project->menuModifyHandler != nullptr ? project->menuModifyHandler(project, menu) : 0;
}

// Asks for the window afresh even if one is stored. A handle can be run more than once, and the
// pointer kept from an earlier run would otherwise be passed to the init handler. The handler's
// result is returned to the engine, or 0 when there is no handler.
std::intptr_t mainWindowEvent(void* context)
{
    auto* project = static_cast<KBRN_Project*>(context);
    if (project->mainWindowOf != nullptr) {
        project->engineMainWindow = project->mainWindowOf();
    }
    return project->initHandler != nullptr
               ? project->initHandler(project, project->engineMainWindow)
               : 0;
}

// Flattens one disc project; build calls it once for data and once for MP3. The record parameter
// is there so that the compiler can deduce C, since no other parameter mentions the character
// type.
template <class C>
void fillDisc(RecordSet<C>& record, std::array<Word, kbrn::kDiscWords>& words,
              std::vector<Word>& entries, const DiscProject& disc)
{
    // Each entry takes three words: type word, source, target. The pointers lead into the
    // project's own Text objects, so nothing is copied. This loop has to finish before the address
    // of the table is taken below.
    for (const Entry& entry : disc.entries) {
        entries.push_back(entry.word);
        entries.push_back(entry.source ? wordOf(entry.source->template get<C>()) : 0);
        entries.push_back(wordOf(entry.target.template get<C>()));
    }
    words[kbrn::kDiscKind] = 2;
    words[kbrn::kDiscTitle] = disc.title ? wordOf(disc.title->template get<C>()) : 0;
    // Counts entries, not words: two entries fill six words and give 2 here.
    words[kbrn::kDiscEntryCount] = disc.entries.size();
    words[kbrn::kDiscEntries] = reinterpret_cast<Word>(entries.data());
    words[kbrn::kDiscVerify] = verifyWordOf(disc.verifyDefault);
    // Empty text is passed as zero, so an empty warning and one that was never set look the same
    // to the engine. The title above does keep that difference.
    words[kbrn::kDiscVerifyWarning] =
        disc.verifyWarning.a.empty() ? 0 : wordOf(disc.verifyWarning.template get<C>());
    (void)record;
}

} // namespace

// Fills one record from the current settings. Settings that exist as Text are pointed to in place,
// while strings composed here are stored with keep. The record is therefore good only while the
// project's texts and lists stay unchanged, and the callers rebuild it before each use.
template <class C> void KBRN_Project::build(RecordSet<C>& record, const std::string& languageFile)
{
    record.clear();
    Word* const main = record.main.data();
    main[kbrn::kWordVersion] = 13;
    main[kbrn::kWordOptionsKey] = wordOf(optionsKey.get<C>());
    main[kbrn::kWordOptionsRoot] = reinterpret_cast<Word>(optionsRoot);
    // Icons are UTF-8 paths in both forms of the record.
    main[kbrn::kWordBigIcon] = reinterpret_cast<Word>(bigIcon ? bigIcon : ownBigIcon.c_str());
    main[kbrn::kWordSmallIcon] =
        reinterpret_cast<Word>(smallIcon ? smallIcon : ownSmallIcon.c_str());
    main[6] = 0;
    main[kbrn::kWordAppName] = wordOf(appName.get<C>());
    // The text exists only as a temporary in the right form, so the record has to own it; appName
    // above is owned by the project and needs no copy.
    main[kbrn::kWordAboutText] = record.keep(form<C>(toA(kAboutText)));
    main[kbrn::kWordOwnerWindow] = reinterpret_cast<Word>(owner);

    // Decided once and used twice, for the flag bits here and for the action and encoding words
    // further down, so that the two can't disagree.
    const bool noPostAction = postAction.a.empty();
    // These bits are set in every record; the rest depend on the settings. A data disc project
    // with the menu shown and all other settings at their defaults ends up with 0x3440 | 1 |
    // 0xC0000000 | 0x80 | 0x100 | 0x10000 | 4, which is 0xC00135C5.
    Word flags = 0x3040 | 0x400;
    if (showMenu) {
        flags |= 1;
    }
    // The sense is inverted: the bit is set when writing several discs is not allowed, so the
    // default of 1 leaves it clear.
    if (!allowMultiple) {
        flags |= 0x4000;
    }
    if (noPostAction) {
        flags |= 0xC0000000u;
    }
    if (audioTracksPage) {
        flags |= 0x80;
    }
    if (data.includeFilesPage) {
        flags |= 0x100;
    }
    if (mp3.includeFilesPage) {
        flags |= 0x10000;
    }
    Word kind = 0;
    // Mode 1 stands for a project type fixed by the host. The data CD case raises it to 2 and the
    // default case lowers it to 0.
    Word mode = 1;
    Word kindBit = 0;
    // Translates the public project type into the engine's kind and mode. The two data types share
    // kind 1 and bit 4 and differ only in mode: 2 for the CD, 1 for the general disc.
    switch (projectType) {
    case KBRN_PROJECT_DATA_CD:
        kind = 1;
        mode = 2;
        kindBit = 4;
        break;
    case KBRN_PROJECT_DATA_DISC:
        kind = 1;
        kindBit = 4;
        break;
    case KBRN_PROJECT_AUDIO_CD:
        kind = 0;
        kindBit = 0x10;
        break;
    case KBRN_PROJECT_COPY_DISC:
        kind = 3;
        kindBit = 0x800;
        break;
    case KBRN_PROJECT_MP3_DISC:
        kind = 2;
        kindBit = 8;
        break;
    // An unlisted type also lands here. kind stays 0, the same number as for an audio CD, so it is
    // mode 0 that tells the two apart. With audio and data enabled this case adds 0x20 | 0x10 | 4,
    // which is 0x34.
    default: // the user chooses
        mode = 0;
        flags |= 0x20;
        flags |= audioEnabled ? 0x10 : 0;
        flags |= dataEnabled ? 4 : 0;
        flags |= mp3Enabled ? 8 : 0;
        flags |= copyEnabled ? 0x800 : 0;
        break;
    }
    // For a fixed type the kind's bit is added only when the menu is shown. When the user chooses,
    // the enabled kinds were already added above whatever the menu setting is.
    if (mode != 0 && showMenu) {
        flags |= kindBit;
    }
    main[kbrn::kWordFlags] = flags;
    main[kbrn::kWordProjectKind] = kind;
    main[kbrn::kWordProjectMode] = mode;

    // Help: the page's help file (when it has one) joined with its topic.
    bool anyHelpFile = false;
    // Adds three words for each page: 0, the context number and the location. File and topic are
    // joined with nothing between them, because the built-in topics start with "::/"; "help.chm"
    // and "::/kbrn_projectpage.htm" give "help.chm::/kbrn_projectpage.htm". The joined text is
    // new, so the record keeps it.
    for (const HelpPage& helpPage : helpPages) {
        std::string location = helpPage.topic.a;
        if (helpPage.file) {
            anyHelpFile = true;
            location = helpPage.file->a + location;
        }
        record.helpEntries.push_back(0);
        record.helpEntries.push_back(static_cast<Word>(helpPage.context));
        record.helpEntries.push_back(record.keep(form<C>(location)));
    }
    // The count is in pages, so the 16 built-in pages give 16 here and 48 words in the table. The
    // last word is 1 only when no page has a file; a single page with one, even an empty one,
    // turns it to 0.
    record.help = {1, helpPages.size(), reinterpret_cast<Word>(record.helpEntries.data()),
                   anyHelpFile ? Word{0} : Word{1}};
    main[kbrn::kWordHelp] = reinterpret_cast<Word>(record.help.data());

    main[kbrn::kWordLanguageFile] = record.keep(form<C>(languageFile));
    // When the folder is empty the word keeps the zero that clear wrote.
    if (!imageFolder.a.empty()) {
        main[kbrn::kWordImageFolder] = wordOf(imageFolder.get<C>());
    }

    for (const Text& folder : pluginFolders) {
        record.pluginFolders.push_back(wordOf(folder.get<C>()));
    }
    for (void* object : pluginObjects) {
        record.pluginObjects.push_back(reinterpret_cast<Word>(object));
    }
    // Folders and objects are separate lists, each passed as a count followed by an address. Both
    // loops above must be complete by now, since the addresses are taken here.
    record.plugins = {1,
                      record.pluginFolders.size(),
                      reinterpret_cast<Word>(record.pluginFolders.data()),
                      record.pluginObjects.size(),
                      reinterpret_cast<Word>(record.pluginObjects.data()),
                      0,
                      0};
    main[kbrn::kWordPlugins] = reinterpret_cast<Word>(record.plugins.data());

    // The engine returns this pointer to the event functions, so the project must not move while
    // the engine can call back. create allocates it on the heap and it stays at that address until
    // it is destroyed.
    main[kbrn::kWordContext] = reinterpret_cast<Word>(this);
    main[kbrn::kWordCommandEvent] = reinterpret_cast<Word>(&commandEvent);
    main[kbrn::kWordMenuEvent] = reinterpret_cast<Word>(&menuEvent);
    main[kbrn::kWordMainWindowEvent] = reinterpret_cast<Word>(&mainWindowEvent);
    main[kbrn::kWordCompanyName] = wordOf(companyName.get<C>());
    // The built-in action brings its own encoding. An encoding set by the host is used only
    // together with an action set by the host.
    if (noPostAction) {
        main[kbrn::kWordPostAction] = record.keep(form<C>(kBuiltInPostAction));
        main[kbrn::kWordPostEncoding] = record.keep(form<C>("text/plain"));
    } else {
        main[kbrn::kWordPostAction] = wordOf(postAction.get<C>());
        main[kbrn::kWordPostEncoding] = wordOf(postEncoding.get<C>());
    }
    // Going through a 32-bit unsigned type stops sign extension when Word is wider than 32 bits: a
    // stored -1 becomes 0xFFFFFFFF and the upper bits stay zero.
    main[kbrn::kWordTextColor] = static_cast<std::uint32_t>(textColor);
    main[kbrn::kWordOne] = 1;
    // Only the two lowest bits reach the engine, so a style of 5 is passed as 1, while the getter
    // still returns 5.
    main[kbrn::kWordTextStyle] = static_cast<std::uint32_t>(textStyle) & 3u;
    main[kbrn::kWordHaloColor] = static_cast<std::uint32_t>(haloColor);

    for (const Text& file : audioFiles) {
        record.audioFiles.push_back(wordOf(file.get<C>()));
    }
    // The first part is 0, 1 or 2, so adding 4 can't disturb it. Normalising off together with
    // aborting on errors gives 2 + 4 = 6.
    Word audioOptions = audioNormalize == 1 ? 1 : audioNormalize == 0 ? 2 : 0;
    if (audioAbortOnErrors) {
        audioOptions += 4;
    }
    record.audio = {1, record.audioFiles.size(), reinterpret_cast<Word>(record.audioFiles.data()),
                    audioOptions};
    fillDisc(record, record.data, record.dataEntries, data);
    fillDisc(record, record.mp3, record.mp3Entries, mp3);
    // The order is fixed: audio, data, MP3. All three are filled whatever the project type is, and
    // the count written below is the size of the whole slot array, whose unfilled slots are zero.
    record.subRecords[0] = reinterpret_cast<Word>(record.audio.data());
    record.subRecords[1] = reinterpret_cast<Word>(record.data.data());
    record.subRecords[2] = reinterpret_cast<Word>(record.mp3.data());
    main[kbrn::kWordSubRecords] = reinterpret_cast<Word>(record.subRecords.data());
    main[kbrn::kWordSubRecordCount] = kbrn::kSubRecordSlots;
    main[kbrn::kWordLast] = 0x80;
}

// Looks up the language file once and gives the same result to both records. The candidates come
// from the chosen language, the locale as it is now and the default language, so a locale change
// since creation is taken into account. Allocation can throw, which is why the C entry points call
// this inside a try block.
void KBRN_Project::buildRecords()
{
    const std::string languageFile = kbrn::findLanguageFile(
        languageFolder.a,
        kbrn::languageCandidates(language.a, zelt::LanguageTagFromLocale(), defaultLanguage.a));
    build(recordW, languageFile);
    build(recordA, languageFile);
}

namespace {

// Makes a project that is ready to run, or returns null when the engine can't be loaded or lacks
// an entry point. Until the end a unique_ptr owns the project, so the early returns and exceptions
// free it.
KBRN_HANDLE create(const std::string& given)
{
    auto project = std::make_unique<KBRN_Project>();
    // This comes first because the engine's path, the default folders and the icon paths are all
    // made from it.
    project->engineFolder = kbrn::engineFolderOf(given, ownFolder());
    const std::string enginePath = project->engineFolder + kbrn::kEngineFileName;
    // The engine stays loaded until the process ends: its entry points may
    // still be on the stack of another handle's run.
    project->engine = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (project->engine == nullptr) {
        return nullptr;
    }
    const auto find = [&project](const char* name) { return dlsym(project->engine, name); };
    project->start = reinterpret_cast<kbrn::StartFunction>(find("StartPyrnex"));
    project->freeResults = reinterpret_cast<kbrn::FreeResultsFunction>(find("FreePyrnexResults"));
    project->sendReport = reinterpret_cast<kbrn::SendReportFunction>(find("SendBetaReport"));
    project->mainWindowOf = reinterpret_cast<kbrn::MainWindowFunction>(find("GetMainWindow"));
    project->aboutMessage = reinterpret_cast<kbrn::AboutFunction>(find("GetAboutMessage"));
    // All five are required, even though a given host may not need each of them. This lets
    // KBRN_Execute and KBRN_SendProblemReport call their functions without testing each pointer.
    if (!project->start || !project->freeResults || !project->sendReport ||
        !project->mainWindowOf || !project->aboutMessage) {
        return nullptr;
    }
    // An empty value selects the default folder, and engineFolder is known by this point.
    project->setImageFolder({});
    project->setLanguageFolder({});
    project->ownBigIcon = project->engineFolder + "images/kbrn-32.png";
    project->ownSmallIcon = project->engineFolder + "images/kbrn-16.png";
    // From here the caller owns the project and has to end it with KBRN_Destroy.
    return project.release();
}

// Appends one item to a disc, in the order in which the engine will receive it. Duplicates are
// kept. A null source pointer means that the entry has no source, as for a folder to be created.
void addEntry(DiscProject& disc, kbrn::EntryKind kind, const Text* source, Text target,
              std::int32_t flags)
{
    if ((flags & 4) != 0 &&
        (kind == kbrn::EntryKind::Files || kind == kbrn::EntryKind::FilesAndFolders)) {
        disc.entries.push_back(
            {kbrn::entryWordOf(kbrn::EntryKind::CreateFolder, 4), std::nullopt, target});
    }
    Entry entry;
    entry.word = kbrn::entryWordOf(kind, flags);
    if (source != nullptr) {
        // The path goes through kbrn::absoluteLocation when it is added, not when the project is
        // run.
        entry.source = Text(kbrn::absoluteLocation(source->a));
    }
    entry.target = std::move(target);
    disc.entries.push_back(std::move(entry));
}

} // namespace

extern "C" {

// Null and empty folders are treated alike. Every exception is turned into a null handle, since C
// callers can't catch one.
KBRN_API KBRN_HANDLE KBRN_CreateW(const char16_t* engineFolder)
{
    try {
        return create(engineFolder ? toA(engineFolder) : std::string());
    } catch (...) {
        return nullptr;
    }
}

// Works as the wide version does, without the conversion. ownFolder uses the address of this
// function to find the library, so it has to stay defined in this library.
KBRN_API KBRN_HANDLE KBRN_CreateA(const char* engineFolder)
{
    try {
        return create(engineFolder ? std::string(engineFolder) : std::string());
    } catch (...) {
        return nullptr;
    }
}

// Null is accepted, as delete ignores it. Strings obtained from the getters die with the project,
// while the engine library stays loaded.
KBRN_API void KBRN_Destroy(KBRN_HANDLE project)
{
    delete project;
}

// Runs the project and waits for the engine to return. The return value and the outcome are
// separate: the outcome is stored for KBRN_GetResult.
KBRN_API KBRN_BOOL KBRN_Execute(KBRN_HANDLE project)
{
    if (project == nullptr || project->engine == nullptr) {
        return 0;
    }
    try {
        // Rebuilt for every run, so that settings changed since the last one count and no pointer
        // is stale. If this fails the engine isn't started and the stored result keeps its earlier
        // value.
        project->buildRecords();
    } catch (...) {
        return 0;
    }
    // Starts as null so that an engine which writes nothing can be told from one that delivered
    // results.
    void* results = nullptr;
    project->start(project->recordW.main.data(), &results);
    if (results == nullptr) {
        // An engine that gave no results record could not run at all.
        project->result = 0;
        return 0;
    }
    // The outcome is the second 32-bit number of the results. It has to be read before freeResults
    // is called, because the memory belongs to the engine.
    const std::int32_t outcome = static_cast<const std::int32_t*>(results)[1];
    // Only cancelled and failed are recognised; another outcome number counts as success.
    project->result = outcome == kbrn::kOutcomeCancelled ? -1
                      : outcome == kbrn::kOutcomeFailed  ? 0
                                                         : 1;
    // Reports what freeResults returned, not how the burn went. A cancelled run can therefore
    // return 1 here while KBRN_GetResult gives -1.
    return project->freeResults(results) != 0 ? 1 : 0;
}

// Needs a valid handle, like the setters and getters below; only the two calls that enter the
// engine test for null.
KBRN_API int32_t KBRN_GetResult(KBRN_HANDLE project)
{
    return project->result;
}

// Builds the records just as KBRN_Execute does, since the engine takes the post action and its
// encoding from them. The result of the last run is left alone.
KBRN_API KBRN_BOOL KBRN_SendProblemReport(KBRN_HANDLE project)
{
    if (project == nullptr || project->engine == nullptr) {
        return 0;
    }
    try {
        project->buildRecords();
    } catch (...) {
        return 0;
    }
    return project->sendReport(project->recordW.main.data()) != 0 ? 1 : 0;
}

// Nothing may leave a C entry point: a setter or list addition that runs out
// of memory leaves the project as it was.
#define KBRN_GUARDED(statement)                                                                    \
    try {                                                                                          \
        statement;                                                                                 \
    } catch (...) {                                                                                \
    }

// Plain text settings: W and A setters and getters of one Text member.
#define KBRN_TEXT_IMPL(Name, member)                                                               \
    KBRN_API void KBRN_Set##Name##W(KBRN_HANDLE p, const char16_t* v){KBRN_GUARDED(                \
        p->member = Text::fromW(v))} KBRN_API void KBRN_Set##Name##A(KBRN_HANDLE p,                \
                                                                     const char* v){KBRN_GUARDED(  \
        p->member = Text::fromA(v))} KBRN_API const char16_t* KBRN_Get##Name##W(KBRN_HANDLE p)     \
    {                                                                                              \
        return p->member.w.c_str();                                                                \
    }                                                                                              \
    KBRN_API const char* KBRN_Get##Name##A(KBRN_HANDLE p)                                          \
    {                                                                                              \
        return p->member.a.c_str();                                                                \
    }

// A setter replaces both forms, so text set through the W function can be read through the A one.
// Passing null stores empty text, and the getters then return an empty string, not null. A
// returned pointer belongs to the project and holds until the same setting is set again or the
// project is destroyed. For the post action, empty text brings back the built-in one.
KBRN_TEXT_IMPL(OptionsRegistryKey, optionsKey)
KBRN_TEXT_IMPL(LanguageID, language)
KBRN_TEXT_IMPL(DefaultLanguageID, defaultLanguage)
KBRN_TEXT_IMPL(AppName, appName)
KBRN_TEXT_IMPL(VisibleCompanyName, companyName)
KBRN_TEXT_IMPL(ProblemReportPostAction, postAction)
KBRN_TEXT_IMPL(ProblemReportPostEncoding, postEncoding)

KBRN_API void KBRN_SetImageFolderW(KBRN_HANDLE p, const char16_t* v){
    // Null and "" both restore the default folder, which the getter then returns in full.
    KBRN_GUARDED(p->setImageFolder(v ? toA(v) : std::string()))} KBRN_API
    void KBRN_SetImageFolderA(KBRN_HANDLE p, const char* v){
        KBRN_GUARDED(p->setImageFolder(v ? v : ""))} KBRN_API const
    char16_t* KBRN_GetImageFolderW(KBRN_HANDLE p)
{
    // Points into the project, so a later call of either image folder setter ends its validity.
    return p->imageFolder.w.c_str();
}
KBRN_API const char* KBRN_GetImageFolderA(KBRN_HANDLE p)
{
    return p->imageFolder.a.c_str();
}
KBRN_API void KBRN_SetLanguageFolderW(KBRN_HANDLE p, const char16_t* v){
    // Null is turned into empty text before the call, which selects the default language folder.
    KBRN_GUARDED(p->setLanguageFolder(v ? toA(v) : std::string()))} KBRN_API
    void KBRN_SetLanguageFolderA(KBRN_HANDLE p, const char* v){
        KBRN_GUARDED(p->setLanguageFolder(v ? v : ""))} KBRN_API const
    char16_t* KBRN_GetLanguageFolderW(KBRN_HANDLE p)
{
    return p->languageFolder.w.c_str();
}
KBRN_API const char* KBRN_GetLanguageFolderA(KBRN_HANDLE p)
{
    return p->languageFolder.a.c_str();
}

// The settings of the data and MP3 projects, under both of their names.
#define KBRN_DISC_IMPL(Prefix, member)                                                             \
    KBRN_API void KBRN_##Prefix##_SetVerifyOptionDisableWarningMessageW(KBRN_HANDLE p,             \
                                                                        const char16_t* v){        \
        KBRN_GUARDED(p->member.verifyWarning = Text::fromW(v))} KBRN_API void                      \
        KBRN_##Prefix##_SetVerifyOptionDisableWarningMessageA(KBRN_HANDLE p, const char* v){       \
            KBRN_GUARDED(p->member.verifyWarning = Text::fromA(v))} KBRN_API const char16_t*       \
            KBRN_##Prefix##_GetVerifyOptionDisableWarningMessageW(KBRN_HANDLE p)                   \
    {                                                                                              \
        return p->member.verifyWarning.w.c_str();                                                  \
    }                                                                                              \
    KBRN_API const char* KBRN_##Prefix##_GetVerifyOptionDisableWarningMessageA(KBRN_HANDLE p)      \
    {                                                                                              \
        return p->member.verifyWarning.a.c_str();                                                  \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_SetDiscTitleW(KBRN_HANDLE p, const char16_t* v){KBRN_GUARDED(    \
        p->member.title =                                                                          \
            v ? std::optional<Text>(Text::fromW(v))                                                \
              : std::nullopt)} KBRN_API void KBRN_##Prefix##_SetDiscTitleA(KBRN_HANDLE p,          \
                                                                           const char* v){         \
        KBRN_GUARDED(p->member.title = v ? std::optional<Text>(Text::fromA(v))                     \
                                         : std::nullopt)} KBRN_API const char16_t*                 \
        KBRN_##Prefix##_GetDiscTitleW(KBRN_HANDLE p)                                               \
    {                                                                                              \
        return p->member.title ? p->member.title->w.c_str() : nullptr;                             \
    }                                                                                              \
    KBRN_API const char* KBRN_##Prefix##_GetDiscTitleA(KBRN_HANDLE p)                              \
    {                                                                                              \
        return p->member.title ? p->member.title->a.c_str() : nullptr;                             \
    }                                                                                              \
    KBRN_API KBRN_BOOL KBRN_##Prefix##_SetIncludeFilesPage(KBRN_HANDLE p, KBRN_BOOL v)             \
    {                                                                                              \
        return p->member.includeFilesPage = v != 0;                                                \
    }                                                                                              \
    KBRN_API KBRN_BOOL KBRN_##Prefix##_GetIncludeFilesPage(KBRN_HANDLE p)                          \
    {                                                                                              \
        return p->member.includeFilesPage;                                                         \
    }                                                                                              \
    KBRN_API int32_t KBRN_##Prefix##_SetVerifyOptionDefault(KBRN_HANDLE p, int32_t v)              \
    {                                                                                              \
        return p->member.verifyDefault = v != 0 ? 1 : 0;                                           \
    }                                                                                              \
    KBRN_API int32_t KBRN_##Prefix##_GetVerifyOptionDefault(KBRN_HANDLE p)                         \
    {                                                                                              \
        return p->member.verifyDefault;                                                            \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddSingleFileW(KBRN_HANDLE p, const char16_t* s,                 \
                                                 const char16_t* t, int32_t f)                     \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromW(s);                                           \
                     addEntry(p->member, kbrn::EntryKind::SingleFile, &source, Text::fromW(t), f)) \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddSingleFileA(KBRN_HANDLE p, const char* s, const char* t,      \
                                                 int32_t f)                                        \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromA(s);                                           \
                     addEntry(p->member, kbrn::EntryKind::SingleFile, &source, Text::fromA(t), f)) \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddFilesW(KBRN_HANDLE p, const char16_t* s, const char16_t* t,   \
                                            int32_t f)                                             \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromW(s);                                           \
                     addEntry(p->member, kbrn::EntryKind::Files, &source, Text::fromW(t), f))      \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddFilesA(KBRN_HANDLE p, const char* s, const char* t,           \
                                            int32_t f)                                             \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromA(s);                                           \
                     addEntry(p->member, kbrn::EntryKind::Files, &source, Text::fromA(t), f))      \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddFilesAndFoldersW(KBRN_HANDLE p, const char16_t* s,            \
                                                      const char16_t* t, int32_t f)                \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromW(s); addEntry(                                 \
                         p->member, kbrn::EntryKind::FilesAndFolders, &source, Text::fromW(t), f)) \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_AddFilesAndFoldersA(KBRN_HANDLE p, const char* s, const char* t, \
                                                      int32_t f)                                   \
    {                                                                                              \
        KBRN_GUARDED(const Text source = Text::fromA(s); addEntry(                                 \
                         p->member, kbrn::EntryKind::FilesAndFolders, &source, Text::fromA(t), f)) \
    }                                                                                              \
    KBRN_API void KBRN_##Prefix##_CreateFolderW(KBRN_HANDLE p, const char16_t* t,                  \
                                                int32_t f){KBRN_GUARDED(addEntry(                  \
        p->member, kbrn::EntryKind::CreateFolder, nullptr, Text::fromW(t),                         \
        f))} KBRN_API void KBRN_##Prefix##_CreateFolderA(KBRN_HANDLE p, const char* t, int32_t f)  \
    {                                                                                              \
        KBRN_GUARDED(                                                                              \
            addEntry(p->member, kbrn::EntryKind::CreateFolder, nullptr, Text::fromA(t), f))        \
    }

// The Disc and CD names work on the same member, so a file added under one name appears under the
// other and a later setter wins whichever name it uses. A null title removes the title and the
// getter then returns null, while "" is kept as an empty title. The verify setter stores 1 for
// every value other than 0, so passing -1 turns verifying on and does not restore the unset state.
KBRN_DISC_IMPL(DataDisc, data)
KBRN_DISC_IMPL(DataCD, data)
KBRN_DISC_IMPL(MP3Disc, mp3)
KBRN_DISC_IMPL(MP3CD, mp3)

#define KBRN_VALUE_IMPL(Name, Type, member)                                                        \
    KBRN_API Type KBRN_Set##Name(KBRN_HANDLE p, Type v)                                            \
    {                                                                                              \
        return p->member = v;                                                                      \
    }                                                                                              \
    KBRN_API Type KBRN_Get##Name(KBRN_HANDLE p)                                                    \
    {                                                                                              \
        return p->member;                                                                          \
    }
#define KBRN_BOOL_IMPL(Name, member)                                                               \
    KBRN_API KBRN_BOOL KBRN_Set##Name(KBRN_HANDLE p, KBRN_BOOL v)                                  \
    {                                                                                              \
        return p->member = v != 0;                                                                 \
    }                                                                                              \
    KBRN_API KBRN_BOOL KBRN_Get##Name(KBRN_HANDLE p)                                               \
    {                                                                                              \
        return p->member;                                                                          \
    }

KBRN_VALUE_IMPL(OwnerWindow, KBRN_WINDOW, owner)
KBRN_VALUE_IMPL(BigIcon, KBRN_ICON, bigIcon)
KBRN_VALUE_IMPL(SmallIcon, KBRN_ICON, smallIcon)
KBRN_VALUE_IMPL(OptionsRegistryKeyBase, KBRN_OPTIONS_ROOT, optionsRoot)
KBRN_VALUE_IMPL(UserData, void*, userData)
KBRN_VALUE_IMPL(InitHandler, KBRN_InitHandler, initHandler)
KBRN_VALUE_IMPL(CommandHandler, KBRN_CommandHandler, commandHandler)
KBRN_VALUE_IMPL(MenuModifyHandler, KBRN_MenuModifyHandler, menuModifyHandler)
KBRN_VALUE_IMPL(ProjectType, int32_t, projectType)
KBRN_VALUE_IMPL(ProjectPageTextStyle, int32_t, textStyle)
KBRN_VALUE_IMPL(ProjectPageTextColor, int32_t, textColor)
KBRN_VALUE_IMPL(ProjectPageTextHaloColor, int32_t, haloColor)
KBRN_BOOL_IMPL(ShowMenu, showMenu)
KBRN_BOOL_IMPL(EnableAudioCDProject, audioEnabled)
KBRN_BOOL_IMPL(EnableMP3DiscProject, mp3Enabled)
KBRN_BOOL_IMPL(EnableMP3CDProject, mp3Enabled)
KBRN_BOOL_IMPL(EnableDataDiscProject, dataEnabled)
KBRN_BOOL_IMPL(EnableDataCDProject, dataEnabled)
KBRN_BOOL_IMPL(EnableCopyDiscProject, copyEnabled)
KBRN_BOOL_IMPL(EnableCopyCDProject, copyEnabled)
KBRN_BOOL_IMPL(AllowWriteMultipleDiscs, allowMultiple)
KBRN_BOOL_IMPL(AllowWriteMultipleCDs, allowMultiple)

KBRN_API KBRN_BOOL KBRN_AudioCD_SetIncludeTracksPage(KBRN_HANDLE p, KBRN_BOOL v)
{
    // Any nonzero value is stored and returned as 1, so passing 5 gives 1. The setting becomes bit
    // 0x80 of the flags.
    return p->audioTracksPage = v != 0;
}
KBRN_API KBRN_BOOL KBRN_AudioCD_GetIncludeTracksPage(KBRN_HANDLE p)
{
    return p->audioTracksPage;
}
KBRN_API KBRN_BOOL KBRN_AudioCD_SetAbortOnInputErrors(KBRN_HANDLE p, KBRN_BOOL v)
{
    // Reduced to 0 or 1 in the same way. build adds 4 to the audio options when it is set.
    return p->audioAbortOnErrors = v != 0;
}
KBRN_API KBRN_BOOL KBRN_AudioCD_GetAbortOnInputErrors(KBRN_HANDLE p)
{
    return p->audioAbortOnErrors;
}
// Stored as given: -1 unset, 0 off, 1 on.
KBRN_API int32_t KBRN_AudioCD_SetNormalizeOptionDefault(KBRN_HANDLE p, int32_t v)
{
    // Unlike the verify setting it isn't reduced to 0 or 1, so the host can go back to -1. A
    // number such as 7 is returned by the getter, but build treats it as unset.
    return p->audioNormalize = v;
}
KBRN_API int32_t KBRN_AudioCD_GetNormalizeOptionDefault(KBRN_HANDLE p)
{
    return p->audioNormalize;
}

// The assign and read arguments are the small functions below, which let one macro serve both the
// optional file and the plain topic. An unknown page id is ignored by the setters and gives null
// from the getters. The page is looked up outside the guard because the search doesn't allocate.
#define KBRN_HELP_IMPL(Kind, assign, read)                                                         \
    KBRN_API void KBRN_SetHelp##Kind##W(KBRN_HANDLE p, int32_t page, const char16_t* v)            \
    {                                                                                              \
        if (HelpPage* h = p->page(page)) {                                                         \
            KBRN_GUARDED(assign(h, Text::fromW(v)))                                                \
        }                                                                                          \
    }                                                                                              \
    KBRN_API void KBRN_SetHelp##Kind##A(KBRN_HANDLE p, int32_t page, const char* v)                \
    {                                                                                              \
        if (HelpPage* h = p->page(page)) {                                                         \
            KBRN_GUARDED(assign(h, Text::fromA(v)))                                                \
        }                                                                                          \
    }                                                                                              \
    KBRN_API const char16_t* KBRN_GetHelp##Kind##W(KBRN_HANDLE p, int32_t page)                    \
    {                                                                                              \
        const Text* t = read(p->page(page));                                                       \
        return t ? t->w.c_str() : nullptr;                                                         \
    }                                                                                              \
    KBRN_API const char* KBRN_GetHelp##Kind##A(KBRN_HANDLE p, int32_t page)                        \
    {                                                                                              \
        const Text* t = read(p->page(page));                                                       \
        return t ? t->a.c_str() : nullptr;                                                         \
    }

// Makes the file present even when the text is empty, as it is for a null argument. The host
// therefore can't return a page to having no file.
static void assignHelpFile(HelpPage* page, Text text)
{
    page->file = std::move(text);
}
// Null covers two cases, an unknown page and a page without a file, so the getter's caller can't
// tell them apart. The parameter may be null because the macro passes the search result on
// unchecked.
static const Text* readHelpFile(const HelpPage* page)
{
    return page && page->file ? &*page->file : nullptr;
}
// Replaces the built-in topic. build appends the topic directly to the page's file, so the text
// has to bring its own separator.
static void assignHelpTopic(HelpPage* page, Text text)
{
    page->topic = std::move(text);
}
// Null here means only that the page is unknown, as a known page has a topic, if perhaps an empty
// one.
static const Text* readHelpTopic(const HelpPage* page)
{
    return page ? &page->topic : nullptr;
}
KBRN_HELP_IMPL(File, assignHelpFile, readHelpFile)
KBRN_HELP_IMPL(Topic, assignHelpTopic, readHelpTopic)

KBRN_API void KBRN_AddPluginFolderW(KBRN_HANDLE p, const char16_t* folder){KBRN_GUARDED(
    p->pluginFolders.emplace_back(kbrn::absoluteLocation(Text::fromW(folder).a)))} KBRN_API
    void KBRN_AddPluginFolderA(KBRN_HANDLE p, const char* folder){KBRN_GUARDED(
        p->pluginFolders.emplace_back(kbrn::absoluteLocation(folder ? folder : "")))} KBRN_API
    void KBRN_AddPluginObject(KBRN_HANDLE p, void* object){
        // Stores just the pointer and takes no ownership. Objects are passed to the engine in the
        // order added, and adding one twice lists it twice.
        KBRN_GUARDED(p->pluginObjects.push_back(object))} KBRN_API
    void KBRN_AudioCD_AddFileW(KBRN_HANDLE p, const char16_t* file, void*){KBRN_GUARDED(
        p->audioFiles.emplace_back(kbrn::absoluteLocation(Text::fromW(file).a)))} KBRN_API
    void KBRN_AudioCD_AddFileA(KBRN_HANDLE p, const char* file, void*)
{
    // Files keep the order of the calls, which is the order in the audio record. A null name is
    // treated as an empty one before kbrn::absoluteLocation sees it, and the last parameter is
    // ignored in both forms of the function.
    KBRN_GUARDED(p->audioFiles.emplace_back(kbrn::absoluteLocation(file ? file : "")))
}

} // extern "C"
