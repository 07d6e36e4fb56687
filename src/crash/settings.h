// The crash reporter's settings record: one JSON object compiled into the
// program (resource ":/crash-reporting/TCRASHREPORTER"), holding every
// setting with its value. It is read anew at installation and at each
// error, so a Settings value is a snapshot, cheap to copy and safe to hand
// to another thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vantrel::crash {

// What the exception filter chose for one error.
struct FilterChoice {
    QString prefix;            // "F1", "F2" or "Gn"
    bool createBugReport = true;
    bool takeScreenshot = true;
    bool pauseThreads = true;
    bool callHandlers = true;
    int displayMode = 0;       // 0 full box, 3 simple box (1, 2, 4 shown as 0, 3, nothing)
    QString assistant;
};

class Settings {
public:
    // Reads the compiled-in record. `exePath` fills the placeholders
    // %appname% and %modname% (the executable is the only module with a
    // record). A missing setting reads as false, 0 or "".
    static Settings load(const QString& exePath);
    // The same from a record given as JSON (tests, tools).
    static Settings fromJson(const QByteArray& json, const QString& exePath);

    bool flag(const char* name) const;
    int number(const char* name) const;
    // A text setting with %appname% and %modname% expanded; %exceptMsg% and
    // %bugReport% are left for the mail composer.
    QString text(const char* name) const;
    // True when the record holds the setting.
    bool has(const char* name) const;

    // The first of F1Classes and F2Classes whose comma-separated list names
    // one of `classChain` (the class first, then its ancestors), compared
    // exactly; otherwise the general (Gn) settings.
    FilterChoice chooseFilter(const std::vector<std::string>& classChain) const;

    // Assistant1, Assistant2, ... in order, up to the first one missing.
    QStringList assistantDefinitions() const;

    QString exePath() const { return exePath_; }

private:
    QJsonObject props_;
    QString exePath_;
};

} // namespace vantrel::crash
