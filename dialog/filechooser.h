#pragma once

#include <QString>

class QWidget;

// The file choosers of the window and its boxes. Where Qt draws the chooser itself (no
// desktop one at hand), its sizes and dates follow the operator's language, not the
// system's; a desktop's own chooser speaks the desktop's.
namespace FileChooser {
QString open(QWidget* parent, const QString& caption, const QString& folder, const QString& filter = {});
QString save(QWidget* parent, const QString& caption, const QString& path, const QString& filter = {});
} // namespace FileChooser
