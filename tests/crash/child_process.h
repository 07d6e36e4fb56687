// Running crash_host in a folder of its own, with the box driver playing the
// user, and reading back what happened.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct ChildRun {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false; // killed after the run's time limit
    qint64 pid = 0;        // the host's process id
    QByteArray errors;     // what the host wrote to stderr
    QList<QJsonObject> log;
    // The log lines whose `key` equals `value`.
    QList<QJsonObject> where(const QString& key, const QString& value) const;
    // Index of the first line whose `key` equals `value` (-1: none).
    int indexOf(const QString& key, const QString& value, int from = 0) const;
    // How the host ended and its last log lines, for a failure message.
    QByteArray describe() const;
};

class CrashChild {
public:
    // Copies crash_host and the report program into a fresh folder, so that
    // its bug report file, and nothing else's, lands there.
    CrashChild();
    QString dir() const { return dir_.path(); }
    QString exe() const { return exe_; }
    QString logPath() const { return dir_.filePath(QStringLiteral("log.jsonl")); }
    QString bugReport() const { return dir_.filePath(QStringLiteral("bugreport.txt")); }

    // Extra environment for the child (PATH, XDG_* ...).
    QProcessEnvironment env;

    // Runs the host with `args`; `scripts` are the driver's scripts for the
    // first, second, ... process. Waits for the host to end.
    ChildRun run(const QStringList& args, const QStringList& scripts, int timeoutMs = 90000);
    // Reads the log as it stands.
    QList<QJsonObject> readLog() const;

private:
    QTemporaryDir dir_;
    QString exe_;
};

// Writes an executable shell script.
void writeScript(const QString& path, const QString& body);
