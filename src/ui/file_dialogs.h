// TOpenDialog and TSaveDialog: the window's two file dialog components.
//
// Each keeps the file name last confirmed in it and starts the next dialog
// with it. Execute() shows Qt's own file dialog, modal to the whole
// application, placed on the active window's screen (centred, a third of
// the free height above), and returns whether the user confirmed a name.
// No filter, default extension, title or start folder is set.
#pragma once

#include <QObject>
#include <QString>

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

protected:
    TFileDialogComponent(bool save, QObject* owner);

private:
    bool save_;
};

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
