#pragma once

#include <QString>

class QWidget;

namespace zelt {

// The application's own help viewer: the help page `path` (an HTML file) in
// a window of its own, its table of contents linking within the page. Links
// that leave the page open in the desktop's browser. One viewer per process:
// asking again brings it to the front. Nothing happens for an empty path.
void showHelpPage(const QString& path, QWidget* parent);

} // namespace zelt
