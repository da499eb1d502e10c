/*
 * Builds the program's Qt dialogs for passwords, names, folders, patterns, languages and the about
 * box, leaving texts and most decisions to rules objects. A constructor takes the caption from its
 * rules, then stacks texts and fields in m_layout and adds the buttons last. The OK button runs
 * onOk, which reads the fields and asks the rules or a supplied check; on success it stores
 * m_result before accept(), otherwise it normally puts the focus back and leaves the dialog open.
 * Password dialogs also empty their fields on success and on destruction, so the result has to be
 * taken from m_result and not from the widgets.
 */
#include "qt/detail/Dialogs.h"

#include "qt/QtUi.h"

#include "app/PasswordStrength.h"
#include "platform/LocalText.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zelt::detail {

namespace {

// Wrapped texts get this many average characters of width, so that a dialog
// is as wide as its longest texts need and not as narrow as its fields.
constexpr int kTextColumns = 60;

// Follows the widget's own font: an average character width of 7 pixels gives 7 * 60 = 420 pixels.
int textWidth(const QWidget& widget)
{
    return widget.fontMetrics().averageCharWidth() * kTextColumns;
}

} // namespace

// Registers the picture in three sizes, so that Qt can pick the one that fits a title bar or a
// task switcher instead of scaling a single one.
QIcon applicationIcon()
{
    QIcon icon;
    for (const char* size : {"16", "32", "48"}) {
        icon.addFile(QStringLiteral(":/lockmere/lockmere-%1.png").arg(QLatin1String(size)));
    }
    return icon;
}

// The length is passed along because a string_view need not end in NUL.
QString toQt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Goes through a temporary UTF-8 array, which is overwritten before it is released because freeing
// it would leave the password's bytes in memory. The overwriting has to follow the construction of
// `secret`, which reads that array.
CSecretString secretOf(const QLineEdit& edit)
{
    QByteArray utf8 = edit.text().toUtf8();
    CSecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    cleanseMemory(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

// Emptying a field that holds text emits textChanged, so in CNewPasswordDialog wiping the first
// field also runs rate() once more.
void wipeField(QLineEdit& edit)
{
    edit.clear();
}

CDialogBase::CDialogBase(QWidget* parent, const std::string& caption)
    : QDialog(parent), m_layout(new QVBoxLayout(this))
{
    setWindowTitle(toQt(caption));
    setWindowIcon(applicationIcon());
    // The size follows the contents, also when a field is shown or hidden.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The label belongs to the dialog and is returned so that callers can restyle or hide it.
QLabel* CDialogBase::addText(const std::string& text, const char* name)
{
    auto* label = new QLabel(toQt(text), this);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    // Keeps Qt from guessing at rich text: a file name with "<" or "&" in it is shown literally.
    label->setTextFormat(Qt::PlainText);
    // A wrapping label has no natural width; fixing it lets the layout work out the height.
    label->setFixedWidth(textWidth(*label));
    m_layout->addWidget(label);
    return label;
}

QLineEdit* CDialogBase::addEdit(const char* name, const QString& initial)
{
    auto* edit = new QLineEdit(initial, this);
    edit->setObjectName(QLatin1String(name));
    m_layout->addWidget(edit);
    return edit;
}

// Appends the row at the bottom of the layout, so constructors call it after their fields. The
// stretches on both sides centre the buttons. m_buttonRow and m_cancel are kept because
// CPasswordDialog inserts another button between them later.
void CDialogBase::addButtons(bool withCancel)
{
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addStretch(1);
    m_ok = new QPushButton(toQt(okButtonText()), this);
    m_ok->setObjectName(QStringLiteral("ok1"));
    // Makes Enter in a field press OK.
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    m_buttonRow->addWidget(m_ok);
    connect(m_ok, &QPushButton::clicked, this, [this] { onOk(); });
    if (withCancel) {
        m_cancel = new QPushButton(toQt(cancelButtonText()), this);
        m_cancel->setObjectName(QStringLiteral("cancel2"));
        // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would
        // then take over Enter from OK.
        m_cancel->setAutoDefault(false);
        m_buttonRow->addWidget(m_cancel);
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    m_buttonRow->addStretch(1);
    m_layout->addSpacing(m_layout->spacing());
    m_layout->addLayout(m_buttonRow);
}

// --- CNewPasswordDialog ---

CNewPasswordDialog::CNewPasswordDialog(QWidget* parent, CUi& ui, bool forEncryption,
                                       const PreviousPasswordCheck& matchesPrevious)
    : CDialogBase(parent, CNewPasswordRules(ui, forEncryption, matchesPrevious).caption()),
      m_rules(ui, forEncryption, matchesPrevious)
{
    addText(m_rules.introduction(), "text1005");
    QLabel* warning = addText(m_rules.warning(), "warning1004");
    // font() gives a read-only reference, so a copy is changed and set again.
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    addText(m_rules.passwordLabel(), "label1006");

    auto* row = new QHBoxLayout;
    m_first = new QLineEdit(this);
    m_first->setObjectName(QStringLiteral("edit1008"));
    m_first->setEchoMode(QLineEdit::Password);
    m_strength = new QLabel(this);
    m_strength->setObjectName(QStringLiteral("strength1037"));
    m_strength->setAlignment(Qt::AlignCenter);
    m_strength->setFrameShape(QFrame::Box);
    // Without this the label would not paint the Window colour that rate() sets in its palette.
    m_strength->setAutoFillBackground(true);
    QFont strengthFont = m_strength->font();
    strengthFont.setBold(true);
    m_strength->setFont(strengthFont);
    // Wide enough for the longest rating in any language.
    int widest = 0;
    // Measured with the bold font that the label uses. Reserving room for the widest rating keeps
    // the fields from shifting while the user types. With a widest text of 80 pixels and an
    // average character of 7, the minimum is 80 + 4 * 7 = 108 pixels.
    for (const auto rating : {PasswordStrength::Weak, PasswordStrength::Medium,
                              PasswordStrength::Good, PasswordStrength::Best}) {
        widest = std::max(widest,
                          QFontMetrics(strengthFont).horizontalAdvance(toQt(strengthText(rating))));
    }
    m_strength->setMinimumWidth(widest + 4 * m_strength->fontMetrics().averageCharWidth());
    row->addWidget(m_first, 2);
    row->addWidget(m_strength, 1);
    m_layout->addLayout(row);

    m_confirmLabel = addText(m_rules.confirmLabel(), "label1007");
    m_second = addEdit("edit1009");
    m_second->setEchoMode(QLineEdit::Password);
    addButtons();

    connect(m_first, &QLineEdit::textChanged, this, [this] { rate(); });
    // In single-entry mode the confirmation starts hidden, but it exists already, so onOk can read
    // it (as empty) and reveal it later.
    showConfirmation(!m_rules.singleEntry());
    // Called by hand because textChanged does not fire for a field that starts empty; the label
    // would have no rating until the first key.
    rate();
    m_first->setFocus();
}

// Covers the ways out that bypass a successful onOk, such as Cancel or closing the window. The
// child widgets still exist here, since they are deleted later by the base class, so the rate()
// call set off by the first wipe finds its label.
CNewPasswordDialog::~CNewPasswordDialog()
{
    wipeField(*m_first);
    wipeField(*m_second);
}

// Label and field go together; the fixed-size layout then shrinks or grows the dialog.
void CNewPasswordDialog::showConfirmation(bool shown)
{
    m_confirmLabel->setVisible(shown);
    m_second->setVisible(shown);
}

void CNewPasswordDialog::rate()
{
    // The temporary secret lives until the end of this statement, so the view into it stays valid
    // during the rating.
    const PasswordStrength rating = ratePasswordStrength(secretOf(*m_first).view());
    m_strength->setText(toQt(strengthText(rating)));
    const RgbColour colour = strengthColour(rating);
    QPalette palette = m_strength->palette();
    palette.setColor(QPalette::WindowText, QColor(colour.red, colour.green, colour.blue));
    // A fixed white background keeps the rating colours independent of the desktop theme.
    palette.setColor(QPalette::Window, Qt::white);
    m_strength->setPalette(palette);
}

void CNewPasswordDialog::onOk()
{
    CSecretString first = secretOf(*m_first);
    CSecretString second = secretOf(*m_second);
    const OkResult result = m_rules.onOk(ownerOf(this), first, second);
    if (result.accepted) {
        // The secret is separate from the field, so wiping the fields afterwards does not affect
        // the result.
        m_result = std::move(first);
        wipeField(*m_first);
        wipeField(*m_second);
        accept();
        return;
    }
    // Done before the focus is set, because a hidden field cannot take it.
    if (result.confirmationRevealed) {
        showConfirmation(true);
    }
    QLineEdit* focus = result.focus == PasswordField::First ? m_first : m_second;
    focus->setFocus();
    // With everything selected, the next key replaces the refused entry.
    focus->selectAll();
}

// --- CPasswordDialog ---

CPasswordDialog::CPasswordDialog(QWidget* parent, CUi& ui)
    : CDialogBase(parent, CDecryptPasswordRules(ui).caption())
{
    // Each constructor fills exactly one of the three optional rules objects, and build() and
    // onOk() tell the kinds of dialog apart by which one is set.
    m_decryptRules.emplace(ui);
    build(m_decryptRules->text());
}

CPasswordDialog::CPasswordDialog(QWidget* parent, CUi& ui, std::string fileName, bool offerSkip)
    : CDialogBase(parent, CWrongPasswordRules(ui, fileName).caption()), m_offerSkip(offerSkip)
{
    // Moved only now, because the caption for the base class was made from the same name earlier.
    m_wrongRules.emplace(ui, std::move(fileName));
    build(m_wrongRules->text());
}

CPasswordDialog::CPasswordDialog(QWidget* parent, CUi& ui, Initial)
    : CDialogBase(parent, CInitialPasswordRules(ui).caption())
{
    m_initialRules.emplace(ui);
    // Description and field label share one text widget, separated by a blank line.
    build(m_initialRules->description() + "\n\n" + m_initialRules->passwordLabel());
}

CPasswordDialog::~CPasswordDialog()
{
    wipeField(*m_edit);
}

// Shared end of the constructors. The rules and m_offerSkip must be set before the call, as they
// decide about the Skip File button.
void CPasswordDialog::build(const std::string& text)
{
    addText(text, "text1021");
    m_edit = addEdit("edit1008");
    m_edit->setEchoMode(QLineEdit::Password);
    addButtons();
    if (m_wrongRules && m_offerSkip) {
        auto* skip = new QPushButton(toQt(skipFileButtonText()), this);
        skip->setObjectName(QStringLiteral("skipFile1023"));
        skip->setAutoDefault(false);
        // OK, Skip File, Cancel from left to right.
        m_buttonRow->insertWidget(m_buttonRow->indexOf(m_cancel), skip);
        // Leaves without asking the rules about the text typed so far. The field is wiped first,
        // and done() closes the dialog with kSkipFile, so the caller can recognise this way out.
        connect(skip, &QPushButton::clicked, this, [this] {
            wipeField(*m_edit);
            done(kSkipFile);
        });
    }
    m_edit->setFocus();
}

void CPasswordDialog::onOk()
{
    CSecretString password = secretOf(*m_edit);
    bool accepted = false;
    // The initial rules answer with a plain bool, the other two with a result whose `accepted` is
    // picked out. When neither the initial nor the decrypt rules are set, the wrong-password rules
    // are.
    if (m_initialRules) {
        accepted = m_initialRules->onOk(ownerOf(this), password);
    } else {
        accepted = (m_decryptRules ? m_decryptRules->onOk(ownerOf(this), password)
                                   : m_wrongRules->onOk(ownerOf(this), password))
                       .accepted;
    }
    // A refusal keeps the typed text, so that it can be corrected.
    if (!accepted) {
        m_edit->setFocus();
        return;
    }
    m_result = std::move(password);
    wipeField(*m_edit);
    accept();
}

// --- CTextDialog ---

CTextDialog::CTextDialog(QWidget* parent, CNameRules rules) : CDialogBase(parent, rules.caption())
{
    // The base class has already read the caption, so the rules can be moved from here.
    m_nameRules.emplace(std::move(rules));
    addText(m_nameRules->text(), "text1021");
    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(toQt(m_nameRules->initialName()), this);
    m_edit->setObjectName(QStringLiteral("edit1025"));
    // The suffix is a label beside the field: the user sees it but cannot edit it, and m_result
    // holds just the text typed in front of it.
    auto* suffix = new QLabel(toQt(m_nameRules->suffix()), this);
    suffix->setObjectName(QStringLiteral("suffix"));
    row->addWidget(m_edit, 1);
    row->addWidget(suffix);
    m_layout->addLayout(row);
    addButtons();
    m_edit->setFocus();
}

CTextDialog::CTextDialog(QWidget* parent, CDiscTitleRules rules)
    : CDialogBase(parent, rules.caption())
{
    m_titleRules.emplace(std::move(rules));
    addText(m_titleRules->text(), "text1021");
    m_edit = addEdit("edit1036");
    addButtons();
    m_edit->setFocus();
}

void CTextDialog::onOk()
{
    const std::string text = m_edit->text().toStdString();
    // Whichever constructor ran has set one of the two rules objects, so the empty one is never
    // used.
    const bool accepted = m_nameRules ? m_nameRules->onOk(ownerOf(this), text)
                                      : m_titleRules->onOk(ownerOf(this), text);
    if (!accepted) {
        m_edit->setFocus();
        return;
    }
    m_result = text;
    accept();
}

// --- COutputDirDialog ---

COutputDirDialog::COutputDirDialog(QWidget* parent, CUi& ui, FolderCheck check)
    : CDialogBase(parent, COutputFolderRules(ui).caption()), m_rules(ui), m_check(std::move(check))
{
    addText(m_rules.text(), "text1021");
    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit1002"));
    auto* browseButton = new QPushButton(toQt(browseButtonText()), this);
    browseButton->setObjectName(QStringLiteral("browse1003"));
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    row->addWidget(m_edit, 1);
    row->addWidget(browseButton);
    m_layout->addLayout(row);
    addButtons();
    m_edit->setFocus();
}

// The dialog starts at the folder typed so far. Cancelling it gives an empty string, which must
// not erase the user's entry.
void COutputDirDialog::browse()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, toQt(m_rules.browseTitle()), m_edit->text());
    if (!folder.isEmpty()) {
        m_edit->setText(folder);
    }
}

void COutputDirDialog::onOk()
{
    const std::string folder = m_edit->text().toStdString();
    // The rules receive the caller's check along with the folder, so one answer covers both.
    if (!m_rules.onOk(ownerOf(this), folder, m_check)) {
        m_edit->setFocus();
        return;
    }
    m_result = folder;
    accept();
}

// --- CDestDirDialog ---

CDestDirDialog::CDestDirDialog(QWidget* parent, CUi& ui, std::string initialFolder,
                               DestinationCheck check)
    : CDialogBase(parent, CDestDirRules(ui, initialFolder).caption()),
      m_rules(ui, std::move(initialFolder)), m_check(std::move(check))
{
    addText(m_rules.text(), "text1021");
    auto* row = new QHBoxLayout;
    // Starts with the proposed folder, so pressing OK at once submits that proposal to m_check.
    m_edit = new QLineEdit(toQt(m_rules.initialFolder()), this);
    m_edit->setObjectName(QStringLiteral("edit1002"));
    auto* browseButton = new QPushButton(toQt(browseButtonText()), this);
    browseButton->setObjectName(QStringLiteral("browse1003"));
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, toQt(m_rules.browseTitle()), m_edit->text());
        if (!folder.isEmpty()) {
            m_edit->setText(folder);
        }
    });
    row->addWidget(m_edit, 1);
    row->addWidget(browseButton);
    m_layout->addLayout(row);
    addButtons();
    m_edit->setFocus();
}

void CDestDirDialog::onOk()
{
    const std::string folder = m_edit->text().toStdString();
    // The caller's check decides alone here, without the rules object. It gets the dialog as owner
    // for its own questions and has three answers: take the folder, give up the whole dialog, or
    // let the user edit the entry.
    switch (m_check(folder, ownerOf(this))) {
    case DestinationOk::Accept:
        m_result = folder;
        accept();
        return;
    case DestinationOk::Cancel:
        // Closes as if Cancel had been pressed, without storing the folder in m_result.
        reject();
        return;
    case DestinationOk::Stay:
        m_edit->setFocus();
        return;
    }
}

// --- CPatternSelectDialog ---

CPatternSelectDialog::CPatternSelectDialog(QWidget* parent, CUi& ui)
    : CDialogBase(parent, CPatternRules(ui).caption()), m_rules(ui)
{
    addText(m_rules.text(), "text1021");
    m_edit = addEdit("edit1026");
    m_includeFolders = new QCheckBox(toQt(m_rules.includeFoldersLabel()), this);
    m_includeFolders->setObjectName(QStringLiteral("includeFolders1027"));
    m_includeFolders->setChecked(CPatternRules::kIncludeFoldersAtStart);
    m_layout->addWidget(m_includeFolders);
    addButtons();
    m_edit->setFocus();
}

void CPatternSelectDialog::onOk()
{
    const std::string pattern = m_edit->text().toStdString();
    if (!m_rules.onOk(ownerOf(this), pattern)) {
        m_edit->setFocus();
        return;
    }
    // The checkbox is read after the pattern has been accepted; the rules do not see it.
    m_result = {.pattern = pattern, .includeFolders = m_includeFolders->isChecked()};
    accept();
}

// --- CLanguageDialog ---

CLanguageDialog::CLanguageDialog(QWidget* parent, CUi& ui, std::span<const LanguageRow> languages,
                                 std::optional<std::size_t> current)
    : CDialogBase(parent, CLanguageRules(ui).caption()), m_rules(ui), m_list(new QTreeWidget(this))
{
    m_list->setObjectName(QStringLiteral("list1028"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({toQt(m_rules.languageColumn()), toQt(m_rules.nativeNameColumn()),
                             toQt(m_rules.commentColumn())});
    for (const LanguageRow& language : languages) {
        // The item appends itself to m_list, which then owns it, so the pointer is not kept. Rows
        // stay in the order of `languages`, and onOk depends on that when it returns a row number
        // as the index.
        new QTreeWidgetItem(
            m_list, {toQt(language.name), toQt(language.nativeName), toQt(language.comment)});
    }
    // An index beyond the list is ignored, and no row is preselected by this code.
    if (current && *current < languages.size()) {
        m_list->setCurrentItem(m_list->topLevelItem(static_cast<int>(*current)));
    }
    // Runs after the rows are in, because the widths are measured from their contents.
    for (int column = 0; column < m_list->columnCount(); ++column) {
        m_list->resizeColumnToContents(column);
    }
    // Sums frame, a small reserve and columns so that the texts fit side by side: columns of 120,
    // 130 and 200 pixels with a frame of 1 give 2 + 8 + 450 = 460. The usual text width remains
    // the lower limit.
    int width = m_list->frameWidth() * 2 + 8;
    for (int column = 0; column < m_list->columnCount(); ++column) {
        width += m_list->columnWidth(column);
    }
    m_list->setMinimumWidth(std::max(width, textWidth(*m_list)));
    m_layout->addWidget(m_list);
    // A double click counts as choosing the row and pressing OK.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { onOk(); });
    addButtons();
    m_list->setFocus();
}

void CLanguageDialog::onOk()
{
    std::optional<std::size_t> selected;
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (!items.isEmpty()) {
        selected = static_cast<std::size_t>(m_list->indexOfTopLevelItem(items.front()));
    }
    // An empty selection is passed on as nothing. The dereference below relies on the rules
    // refusing that case.
    if (!m_rules.onOk(ownerOf(this), selected)) {
        m_list->setFocus();
        return;
    }
    m_result = *selected;
    accept();
}

// --- CAboutDialog ---

CAboutDialog::CAboutDialog(QWidget* parent) : CDialogBase(parent, aboutCaption())
{
    // The about box's own warm background, behind the texts too.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(255, 226, 167));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner140"));
    banner->setPixmap(QPixmap(QStringLiteral(":/lockmere/about-banner.png")));
    banner->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(banner);
    QLabel* text = addText(aboutText(), "text1021");
    // Lets the user mark the text with the mouse and copy it.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // There is nothing to cancel, so OK stands alone and m_cancel is not created.
    addButtons(false);
}

} // namespace zelt::detail
