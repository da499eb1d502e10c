#pragma once

#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <vector>

namespace zelt {

// The rows of the language dialog: one per language of the process-wide
// language manager, in its order. Empty without a manager.
std::vector<LanguageRow> languageRows();

// The Language menu item: the language dialog with the current language
// selected. Choosing another language stores its id as the user's "lang"
// setting and says that it takes effect at the next start ("Language
// Changed"); the language of this run does not change. Choosing the current
// language, or Cancel, changes nothing and says nothing.
void chooseLanguage(CUi& ui, OwnerWindow owner);

} // namespace zelt
