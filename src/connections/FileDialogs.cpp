/*
 * Runs the file choosers for keys and for saving, turning a cancelled dialog into none. The key
 * chooser puts a proxy over the dialog's file model, which hides files the connection form would
 * not accept.
 */
#include "connections/FileDialogs.h"

#include "platform/NestedLoopGuard.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include "connections/ConnectionFormModel.h"

namespace dravo {

namespace {

// Hides the files that cannot be chosen; folders stay.
class KeyFileFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // Without a file system model as source there is no path to judge, so the row stays
        // visible.
        if (!files) return true;
        const QModelIndex index = files->index(row, 0, parent);
        return files->isDir(index) || ConnectionFormModel::isSelectableKeyFile(files->filePath(index));
    }
};

}  // namespace

std::optional<QString> askKeyFile(QWidget* parent, const QString& title, const QString& startFolder) {
    QFileDialog dialog(parent, title, startFolder);
    // The filter needs Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The dialog is the proxy's parent, so both go away together on return.
    dialog.setProxyModel(new KeyFileFilter(&dialog));
    NestedLoopScope nested;
    // The check for an empty selection protects the first() call below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& proposedName) {
    // The name is joined to the home folder, so "a.txt" is proposed as a.txt inside it.
    const QString path = QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(proposedName));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace dravo
