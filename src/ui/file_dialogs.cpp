#include "ui/file_dialogs.h"

#include "ui/dialog_placement.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace vantrel::ui {

namespace {

// Qt's save dialog accepts a name in a folder that does not exist and lets
// the write fail later; ours refuses it in the dialog, as the open dialog
// refuses a missing file.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (acceptMode() == AcceptSave && !files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir() && !chosen.dir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("The folder %1 does not exist.").arg(chosen.absolutePath()));
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

TFileDialogComponent::TFileDialogComponent(bool save, QObject* owner) : QObject(owner), save_(save) {}

bool TFileDialogComponent::Execute()
{
    QWidget* parent = QApplication::activeWindow();
    QWidget* anchor = qobject_cast<QWidget*>(QObject::parent());
    QPointer<FileDialog> dialog = new FileDialog(parent ? parent : anchor);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setSizeGripEnabled(true);
    if (save_) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!FileName.isEmpty())
        dialog->selectFile(FileName);
    placeOnScreenWhenShown(dialog, anchor, 3);

    emit dialogOpened(dialog);
    const bool confirmed = dialog && dialog->exec() == QDialog::Accepted && dialog &&
                           !dialog->selectedFiles().isEmpty();
    if (confirmed)
        FileName = dialog->selectedFiles().first();
    delete dialog;
    return confirmed;
}

} // namespace vantrel::ui
