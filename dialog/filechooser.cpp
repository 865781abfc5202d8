/*
 * Shows a modal file dialog and returns the path chosen, or an empty string when it is cancelled.
 * open() and save() differ only in the mode they hand to choose(), which also puts a proxy model
 * over the dialog's file list to rewrite its size and date columns.
 */
#include "filechooser.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {
// Qt's file model writes sizes and dates in the system's locale; these are written in the
// operator's, which is the default locale.
class OperatorsWords : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // In Qt's file model column 1 is the size and column 3 the date of change; other columns
        // and roles pass through.
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        // The index belongs to the proxy and must be mapped back before the file model can read
        // it.
        const QFileInfo info = files->fileInfo(mapToSource(index));
        if (index.column() == 3)
            return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
        return info.isDir() ? QString() : QLocale().formattedDataSize(info.size());
    }
};

QString choose(QWidget* parent, QFileDialog::AcceptMode mode, const QString& caption, const QString& start,
               const QString& filter)
{
    QFileDialog chooser(parent, caption, start, filter);
    chooser.setAcceptMode(mode);
    // Opening takes a file that exists; saving may name a new one.
    chooser.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The chooser is the model's parent and deletes it.
    chooser.setProxyModel(new OperatorsWords(&chooser));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return {};
    return chooser.selectedFiles().constFirst();
}
} // namespace

namespace FileChooser {
QString open(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return choose(parent, QFileDialog::AcceptOpen, caption, folder, filter);
}

QString save(QWidget* parent, const QString& caption, const QString& path, const QString& filter)
{
    return choose(parent, QFileDialog::AcceptSave, caption, path, filter);
}
} // namespace FileChooser
