// The crash reporter's windows: the full error box, the simple box, the
// please-wait box, the send progress box and the message boxes. GUI thread
// only. Every window here carries an object name ("crashErrorBox", ...)
// by which it can be found.
#pragma once

#include "crash/settings.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vantrel::crash {

// The full box: title and message from the settings, the buttons, and the
// bug report in tabs that fill in as the sections arrive. Its buttons only
// announce what was pressed; the error handling decides what follows.
class ErrorBox : public QDialog {
    Q_OBJECT
public:
    // `tabs`: the report's section titles (none: no report is shown).
    // Without `canContinue` the continue button is left out and Escape or
    // the title bar's close button act as "close application".
    ErrorBox(const Settings& settings, const QStringList& tabs, bool canContinue, QWidget* parent = nullptr);

    void setSection(const QString& title, const QString& text);
    // Top-most or not; keeps the box on screen.
    void setTopMost(bool on);

signals:
    void sendPressed();
    void continuePressed();
    void restartPressed();
    void closePressed();
    // Ctrl+C: the part of the report computed so far is wanted.
    void copyPressed();

protected:
    void reject() override;
    void showEvent(QShowEvent* e) override;

private:
    QPushButton* addButton(const Settings& s, const char* textName, const char* visName,
                           const char* objectName, void (ErrorBox::*signal)());

    bool canContinue_;
    int escapeButton_ = -1;   // FocusedBtn when it names continue, restart or close
    QList<QPushButton*> buttons_;
    QTabWidget* tabs_ = nullptr;
    QMap<QString, QPlainTextEdit*> pages_;
};

// The simple box: the exception's own message and one "OK" button, titled
// with the executable's name without extension. Returns when it is left.
void showSimpleBox(const Settings& settings, const QString& message);

// An error message box with the error icon, modal over `owner`.
void showErrorMessage(QWidget* owner, const QString& title, const QString& text, const char* objectName);

// A small modeless box with one line of text and no buttons, for the
// please-wait and send progress boxes. The caller deletes it.
QDialog* makeInfoBox(QWidget* owner, const QString& title, const QString& text, const char* objectName);

// Breaks a long message after each full stop that a blank follows.
QString breakAtFullStops(const QString& message);

} // namespace vantrel::crash
