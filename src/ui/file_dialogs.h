// TOpenDialog and TSaveDialog: the window's two file dialog components.
//
// Each keeps the file name last confirmed in it and starts the next dialog
// with it. Execute() shows Qt's own file dialog, modal to the whole
// application, placed on the active window's screen (centred, a third of
// the free height above), and returns whether the user confirmed a name.
// No filter, default extension or title is set. Dialogs keep no settings
// file and never read the files they list.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QAbstractFileIconProvider;
class QFileDialog;

namespace vantrel::ui {

class TFileDialogComponent : public QObject {
    Q_OBJECT
public:
    // The full path last confirmed (empty the first time).
    QString FileName;

    // Shows the dialog and waits for it. On confirmation FileName holds the
    // chosen full path, exactly as chosen (no extension added).
    bool Execute();

signals:
    // Emitted once the dialog exists and before it runs, so that a caller
    // (a test) can drive it.
    void dialogOpened(QFileDialog* dialog);

public:
    ~TFileDialogComponent() override;

protected:
    TFileDialogComponent(bool save, QObject* owner);

private:
    bool save_;
    // Lists files by name only (never reads them); outlives every dialog.
    std::unique_ptr<QAbstractFileIconProvider> iconProvider_;
};

// The folder a dialog starts in: that of `lastFileName` (the working folder
// when empty), or the home folder when that one is gone or belongs to the
// kernel's pseudo file systems (/proc, /sys, /dev, ...).
QString fileDialogStartFolder(const QString& lastFileName);

// Only existing files in existing folders are accepted.
class TOpenDialog : public TFileDialogComponent {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner) : TFileDialogComponent(false, owner) {}
};

// The folder must exist; an existing file is chosen only after a question.
class TSaveDialog : public TFileDialogComponent {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* owner) : TFileDialogComponent(true, owner) {}
};

} // namespace vantrel::ui
