#include "ui/file_dialogs.h"

#include "media/output_file.h"
#include "ui/dialog_placement.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

#include <sys/vfs.h>

namespace vantrel::ui {

namespace {

// Qt's save dialog accepts a name in a folder that does not exist and lets
// the write fail later; ours refuses it in the dialog, as the open dialog
// refuses a missing file. It refuses too what the run would never replace
// (a device node, a FIFO, a socket, a file the user may not write), by the
// engine's own rule.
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
            if (chosen.exists() && !chosen.isDir()) {
                const media::Failure f = media::checkOutputPath({}, QFile::encodeName(files.first()).toStdString());
                if (!f.ok()) {
                    QMessageBox::warning(this, windowTitle(), QString::fromStdString(f.text) + '.');
                    return;
                }
            }
        }
        QFileDialog::accept();
    }
};

// Names and icons of the listed files from their names and kinds only. The
// stock provider reads a file's first bytes to tell its type, and a read of
// a special file (/proc/kmsg, a pipe) can wait for ever.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
    }
};

// Qt's file dialog reads its history and last folder from a settings file
// of its own when it is made, and writes them back when it goes. The
// program keeps no settings: while a dialog is made or destroyed, that file
// lives in a scratch folder that goes with it.
class ScratchQtSettings {
public:
    ScratchQtSettings() { redirect(scratch_.path()); }
    ~ScratchQtSettings()
    {
        redirect(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

private:
    static void redirect(const QString& folder)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }
    QTemporaryDir scratch_;
};

// Folders of the kernel's pseudo file systems, where listing entries and
// reading them can block or has side effects: a dialog never starts there.
bool isPseudoFileSystem(const QString& folder)
{
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return true;   // a folder that cannot be examined is no place to start
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:        // proc
    case 0x62656572:    // sysfs
    case 0x64626720:    // debugfs
    case 0x74726163:    // tracefs
    case 0x73636673:    // securityfs
    case 0x27e0eb:      // cgroup
    case 0x63677270:    // cgroup2
    case 0x1cd1:        // devpts
    case 0x62656570:    // configfs
    case 0xcafe4a11:    // bpf
    case 0x6165676c:    // pstore
    case 0x42494e4d:    // binfmt_misc
    case 0x50495045:    // pipefs
    case 0x534f434b:    // sockfs
        return true;
    default:
        break;
    }
    // Device nodes live on an ordinary tmpfs under /dev.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical == QLatin1String("/dev") || canonical.startsWith(QLatin1String("/dev/"));
}

} // namespace

QString fileDialogStartFolder(const QString& lastFileName)
{
    QString folder = lastFileName.isEmpty() ? QDir::currentPath() : QFileInfo(lastFileName).absolutePath();
    if (!QFileInfo(folder).isDir() || isPseudoFileSystem(folder))
        folder = QDir::homePath();
    return folder;
}

TFileDialogComponent::TFileDialogComponent(bool save, QObject* owner)
    : QObject(owner), save_(save), iconProvider_(std::make_unique<NameOnlyIconProvider>())
{
}

TFileDialogComponent::~TFileDialogComponent() = default;

bool TFileDialogComponent::Execute()
{
    QWidget* parent = QApplication::activeWindow();
    QWidget* anchor = qobject_cast<QWidget*>(QObject::parent());
    std::optional<ScratchQtSettings> scratch(std::in_place);
    QPointer<FileDialog> dialog = new FileDialog(parent ? parent : anchor);
    scratch.reset();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setIconProvider(iconProvider_.get());
    // Qt's own choice of folder is the last one visited in the process,
    // wherever that was; ours is the folder of the last name confirmed here
    // (or the working folder), unless that is a place to stay out of.
    const QString start = fileDialogStartFolder(FileName);
    dialog->setDirectory(start);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setSizeGripEnabled(true);
    if (save_) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!FileName.isEmpty()) {
        const QFileInfo last(FileName);
        dialog->selectFile(last.absolutePath() == start ? FileName : last.fileName());
    }
    placeOnScreenWhenShown(dialog, anchor, 3);

    emit dialogOpened(dialog);
    const bool confirmed = dialog && dialog->exec() == QDialog::Accepted && dialog &&
                           !dialog->selectedFiles().isEmpty();
    if (confirmed)
        FileName = dialog->selectedFiles().first();
    scratch.emplace();
    delete dialog;
    return confirmed;
}

} // namespace vantrel::ui
