/*
 * Launches crash_host from a private temporary folder with the box driver preloaded, then reads
 * back what happened. CrashChild's constructor copies the host and the report program into that
 * folder and points the XDG config and state folders there. run() adds LD_PRELOAD, the log path
 * and one script variable per process to env, waits for the host and gathers its stderr and the
 * JSON-lines log into a ChildRun. where and indexOf then search that log by key and value.
 */
#include "child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <cstdio>

QList<QJsonObject> ChildRun::where(const QString& key, const QString& value) const
{
    QList<QJsonObject> out;
    for (const QJsonObject& o : log)
        if (o.value(key).toString() == value)
            out << o;
    return out;
}

// A missing or non-string value reads as an empty string, so searching for an empty value also
// matches lines without the key.
int ChildRun::indexOf(const QString& key, const QString& value, int from) const
{
    for (int i = from; i < log.size(); ++i)
        if (log[i].value(key).toString() == value)
            return i;
    return -1;
}

CrashChild::CrashChild() : env(QProcessEnvironment::systemEnvironment())
{
    exe_ = dir_.filePath(QStringLiteral("crash_host"));
    QFile::copy(QStringLiteral(CRASH_HOST), exe_);
    // The copy is given the source's permissions, so it stays executable.
    QFile::setPermissions(exe_, QFile::permissions(QStringLiteral(CRASH_HOST)));
    // The report program beside it, as it is installed beside the programs.
    const QString reporter = dir_.filePath(QFileInfo(QStringLiteral(CRASH_REPORT_PROGRAM)).fileName());
    QFile::copy(QStringLiteral(CRASH_REPORT_PROGRAM), reporter);
    QFile::setPermissions(reporter, QFile::permissions(QStringLiteral(CRASH_REPORT_PROGRAM)));
    // The contact form remembers its entries in the user's settings: keep
    // them in the test's folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
}

QList<QJsonObject> CrashChild::readLog() const
{
    QList<QJsonObject> out;
    QFile f(logPath());
    // A missing log gives an empty list, and a line that is not a JSON object gives an empty
    // object, so every line still counts.
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
    return out;
}

ChildRun CrashChild::run(const QStringList& args, const QStringList& scripts, int timeoutMs)
{
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CRASH_BOX_DRIVER));
    e.insert(QStringLiteral("VANTREL_TEST_BOX_LOG"), logPath());
    // Script 0 goes to VANTREL_TEST_BOX_SCRIPT and script 1 to VANTREL_TEST_BOX_SCRIPT_2, matching
    // how the driver counts its own instances by the start lines in the log.
    for (int i = 0; i < scripts.size(); ++i)
        e.insert(i == 0 ? QStringLiteral("VANTREL_TEST_BOX_SCRIPT") : QStringLiteral("VANTREL_TEST_BOX_SCRIPT_%1").arg(i + 1),
                 scripts[i]);
    QProcess p;
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(dir());
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // A file, not a pipe: the fresh process and a restarted one write
    // there too, after the host has ended.
    const QString errors = dir_.filePath(QStringLiteral("stderr.txt"));
    // Appended, so later runs of the same CrashChild keep earlier output, and r.errors holds all
    // of it.
    p.setStandardErrorFile(errors, QIODevice::Append);
    p.start(exe_, args);
    ChildRun r;
    r.pid = p.processId();
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    QFile f(errors);
    if (f.open(QIODevice::ReadOnly))
        r.errors = f.readAll();
    // Echoes the host's stderr so that it shows in the test's output.
    std::fwrite(r.errors.constData(), 1, std::size_t(r.errors.size()), stderr);
    r.log = readLog();
    return r;
}

QByteArray ChildRun::describe() const
{
    // A host that exits with 3 gives "exit code 3; last steps:" followed by up to six of the last
    // log lines.
    QByteArray out = timedOut ? "did not end in time, killed" : (crashed ? "ended by signal " : "exit code ") + QByteArray::number(exitCode);
    out += "; last steps:";
    for (qsizetype i = std::max<qsizetype>(0, log.size() - 6); i < log.size(); ++i)
        out += "\n  " + QJsonDocument(log[i]).toJson(QJsonDocument::Compact);
    return out;
}

void writeScript(const QString& path, const QString& body)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body.toUtf8());
    f.close();
    // Owner-only read, write and execute, so the script runs directly through its #! line.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
