// Opens every dialog of the Qt front end and the status window in one
// language and saves a picture of each as <folder>/<name>-<language>.png.
// docs/make-screenshots.sh runs it under Xvfb for English and German.
//
// Usage: qt_screenshots OUTPUT_FOLDER LANGUAGE_FOLDER LANGUAGE_ID SUFFIX

#include "qt/QtUi.h"

#include "app/DialogRules.h"
#include "platform/LocalText.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zelt;

// Both are set once in main from the command line, before the first picture is taken, and save()
// joins them into each path: folder "out", name "about" and suffix "en" give out/about-en.png.
QString g_folder;
QString g_suffix;
// Counts pictures that could not be written. A window that was not exposed in time is reported but
// not counted, so it does not change the exit status.
int g_failures = 0;

// Xvfb runs no window manager, so the window's own picture lacks its
// caption: a plain title bar with the icon and the caption is drawn above it,
// widened when the caption needs more room than the window.
QPixmap withCaption(QWidget& window)
{
    const QPixmap content = window.grab();
    QFont font = window.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The 10 extra pixels leave 5 above and 5 below the icon, which is as high as the caption's
    // text.
    const int bar = metrics.height() + 10;
    const int iconSize = metrics.height();
    // Left margin 8, icon, gap 6, text, right margin 8. With a font height of 16 and a caption 200
    // pixels wide this gives 238, so a dialog 180 wide gets a picture of 238.
    const int captionWidth = 8 + iconSize + 6 + metrics.horizontalAdvance(window.windowTitle()) + 8;
    QPixmap framed(std::max(content.width(), captionWidth), content.height() + bar);
    // A new pixmap has undefined content. The fill matters where the caption is wider than the
    // window, because the strip to the right of the content is not painted again.
    framed.fill(window.palette().color(QPalette::Window));
    QPainter painter(&framed);
    painter.fillRect(0, 0, framed.width(), bar, QColor(0x3b, 0x4a, 0x5a));
    painter.drawPixmap(8, (bar - iconSize) / 2, window.windowIcon().pixmap(iconSize, iconSize));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Only the vertical alignment is given, so the text starts at the rectangle's left edge, just
    // behind the icon and its gap.
    painter.drawText(QRect(8 + iconSize + 6, 0, framed.width(), bar), Qt::AlignVCenter,
                     window.windowTitle());
    painter.drawPixmap(0, bar, content);
    return framed;
}

// Takes the picture of a window that has already been shown. When the wait for exposure runs out
// it says so and still takes the picture; only a failed write adds to g_failures. Paths written go
// to standard output and complaints to standard error, so a script can tell them apart.
void save(QWidget& window, const QString& name)
{
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "%s: window not exposed\n", qPrintable(name));
    }
    // Lets pending layout and paint events run first, for instance those caused by text that
    // prepare has just typed into a field.
    QApplication::processEvents();
    const QString path = g_folder + "/" + name + "-" + g_suffix + ".png";
    if (!withCaption(window).save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// One dialog to photograph. open shows it and returns only once it is closed, while prepare runs
// in between and fills in fields. An empty prepare means that the dialog is saved as it opens.
struct Shot
{
    QString name;
    std::function<void(CQtUi&)> open;
    std::function<void(QDialog&)> prepare;
};

// Finds the field by its Qt object name. If the dialog has no line edit of that name nothing
// happens, so a renamed field shows up as an empty field in the picture and not as a failure.
void typeInto(QDialog& dialog, const char* field, const QString& text)
{
    if (auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(field))) {
        edit->setText(text);
    }
}

// Row 0 is the built-in English, which does not come from the language manager, so the manager's
// language 0 becomes row 1. Without a manager the English row is the only one.
std::vector<LanguageRow> languageRows()
{
    std::vector<LanguageRow> rows;
    const qelLangMan* manager = languageManager();
    const int count = manager != nullptr ? qelLangMan_getLangCount(manager) : 0;
    rows.push_back(composeLanguageRow("English", "United States", "English", "United States", ""));
    for (int index = 0; index < count; ++index) {
        rows.push_back(composeLanguageRow(qelLangMan_getEnglishLangName(manager, index),
                                          qelLangMan_getEnglishSubLangName(manager, index),
                                          qelLangMan_getNativeLangName(manager, index),
                                          qelLangMan_getNativeSubLangName(manager, index),
                                          qelLangMan_getLangComment(manager, index)));
    }
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Checked after QApplication has taken its own options, such as -platform, out of argc and
    // argv. What remains must be the program name and four arguments.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER LANGUAGE_FOLDER LANGUAGE_ID SUFFIX\n",
                     argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    g_suffix = QString::fromLocal8Bit(argv[4]);
    // Must come before languageRows() and the LocalText() calls below, which depend on the
    // language chosen here.
    startLanguageManager(argv[2], LanguageChoices{.userLanguage = std::string(argv[3])});

    // Some of the shots capture rows and isPrevious by reference, so both have to live until the
    // loop over the shots has ended.
    const std::vector<LanguageRow> rows = languageRows();
    const PreviousPasswordCheck isPrevious = [](const CSecretString&) { return false; };
    // The names become file names and therefore must differ, or a later picture would overwrite an
    // earlier one.
    const std::vector<Shot> shots = {
        {"new-password", [](CQtUi& ui) { ui.newPassword(nullptr, false, {}); },
         [](QDialog& dialog) {
             typeInto(dialog, "edit1008", "Abcdefg1");
             typeInto(dialog, "edit1009", "Abcdefg1");
         }},
        {"new-password-single", [&](CQtUi& ui) { ui.newPassword(nullptr, false, isPrevious); },
         [](QDialog& dialog) { typeInto(dialog, "edit1008", "abc"); }},
        {"new-password-encrypt", [](CQtUi& ui) { ui.newPassword(nullptr, true, {}); },
         [](QDialog& dialog) { typeInto(dialog, "edit1008", "Abcdefgh12345678"); }},
        {"decrypt-password", [](CQtUi& ui) { ui.decryptPassword(nullptr); }, {}},
        {"wrong-password",
         [](CQtUi& ui) { ui.wrongPassword(nullptr, "Quarterly report 2026.ods.zlenc", true); },
         {}},
        {"initial-password", [](CQtUi& ui) { ui.initialPassword(nullptr); }, {}},
        {"destination-folder",
         [](CQtUi& ui) {
             ui.destinationFolder(nullptr, "/home/anna/Downloads",
                                  [](const std::string&, OwnerWindow) {
                                      return DestinationOk::Accept;
                                  });
         },
         {}},
        {"output-folder", [](CQtUi& ui) { ui.outputFolder(nullptr, {}); },
         [](QDialog& dialog) { typeInto(dialog, "edit1002", "/home/anna/Decrypted"); }},
        {"self-decrypt-name",
         [](CQtUi& ui) {
             ui.selfDecryptName(nullptr,
                                LocalText("zelt.email.defaultArchiveName", "My Encrypted Files"));
         },
         {}},
        {"email-name",
         [](CQtUi& ui) {
             ui.emailName(nullptr,
                          LocalText("zelt.email.defaultArchiveName", "My Encrypted Files"));
         },
         {}},
        {"disc-title", [](CQtUi& ui) { ui.discTitle(nullptr, "CD/DVD"); }, {}},
        {"pattern", [](CQtUi& ui) { ui.selectPattern(nullptr); },
         [](QDialog& dialog) { typeInto(dialog, "edit1026", "*.ods"); }},
        {"language", [&](CQtUi& ui) { ui.chooseLanguage(nullptr, rows, 0); }, {}},
        {"about", [](CQtUi& ui) { ui.about(nullptr); }, {}},
        {"wipe-confirmation",
         [](CQtUi& ui) {
             const std::string text =
                 LocalText("zelt.reallyWipe.text",
                           "Really wipe these files?\n\nCAUTION: If you proceed then these files "
                           "will be lost forever!!!") +
                 "\n\n/home/anna/Documents/Quarterly report 2026.ods\n";
             ui.messageBoxWithDefault(nullptr, "zelt.reallyWipe.text", text,
                                      LocalText("zelt.reallyWipe.caption", "Really wipe?"),
                                      MessageButtons::YesNo, MessageIcon::Warning,
                                      MessageAnswer::No);
         },
         {}},
    };

    CQtUi ui;
    const Shot* current = nullptr;
    // Opening a dialog blocks, so its picture has to be taken from inside. The zero timer puts
    // this off until events are processed while the dialog is open, and having the dialog as its
    // context drops the timer if the dialog is destroyed first. Without the reject() at the end
    // the dialog would stay open and the loop over the shots would never go on.
    ui.setShowHook([&](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [&current, dialog] {
            if (current->prepare) {
                current->prepare(*dialog);
            }
            save(*dialog, current->name);
            dialog->reject();
        });
    });
    for (const Shot& shot : shots) {
        // Has to be set before open() is called, because the hook's timer reads it while that call
        // is still running.
        current = &shot;
        shot.open(ui);
    }

    // The status window as an encryption shows it, with and without its
    // animation.
    for (const bool animated : {true, false}) {
        QtUiOptions options;
        // Each reading is one second later than the last, so the times in the picture do not
        // depend on the speed of the machine. The static value is shared by both rounds: the
        // second goes on counting where the first stopped.
        options.statusClock = [] {
            static auto now = std::chrono::steady_clock::time_point();
            return now += std::chrono::seconds(1);
        };
        if (!animated) {
            options.animationFrames = QStringLiteral(":/missing/frame-%1.png");
        }
        // The options are handed over at construction, so each round needs a CQtUi of its own.
        CQtUi statusUi(options);
        const auto status = statusUi.createStatusDialog(nullptr);
        // This window does not block as the dialogs above do, so the picture is taken directly and
        // no hook is needed.
        status->show();
        status->beginAction(
            ReplaceAll(LocalText("zelt.Status.Encrypting", "Encrypting '%FILE%'..."), "%FILE%",
                       "Quarterly report 2026.ods"),
            1, 4);
        status->update(0.4);
        QWidget* window = widgetOf(status->window());
        save(*window, animated ? "status" : "status-no-animation");
    }
    stopLanguageManager();
    return g_failures == 0 ? 0 : 1;
}
