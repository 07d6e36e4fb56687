/*
 * Writes an ErrorInfo to a compact JSON file and reads it back into a fresh ErrorInfo, for a
 * second process that names the stack addresses. Addresses travel as hex strings. The writer adds
 * this process's file-backed mappings from /proc/self/maps, so the reader can map each address to
 * its module. A format string makes the reader reject any other file.
 */
#include "crash/exception_handoff.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cinttypes>
#include <cstdio>

namespace vantrel::crash {

namespace {

// Written into every handoff; the reader requires exactly this value.
const QLatin1String kFormat("vantrel-exception-handoff 1");

// Addresses are kept as hex text because a JSON number is a double and cannot hold every 64-bit
// value exactly.
QString hex(std::uintptr_t v)
{
    return QString::number(qulonglong(v), 16);
}

std::uintptr_t unhex(const QJsonValue& v)
{
    // A missing or malformed value reads as 0.
    return std::uintptr_t(v.toString().toULongLong(nullptr, 16));
}

QJsonArray addresses(const std::vector<std::uintptr_t>& stack)
{
    QJsonArray a;
    for (std::uintptr_t pc : stack)
        a << hex(pc);
    return a;
}

std::vector<std::uintptr_t> addresses(const QJsonValue& v)
{
    std::vector<std::uintptr_t> out;
    for (const QJsonValue& pc : v.toArray())
        out.push_back(unhex(pc));
    return out;
}

// The file-backed mappings of this process, as the fresh process needs them
// to name our addresses: "START-END PERMS OFFSET DEV INODE PATH".
QJsonArray ownModules()
{
    QJsonArray out;
    // In glibc the 'e' mode opens the file close-on-exec, so a program started meanwhile does not
    // inherit it.
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return out;
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, end = 0, offset = 0;
        int pathAt = 0;
        // %n stores the offset where the path starts. A line is kept only if its three numbers
        // parsed and its path starts with '/', so anonymous and pseudo mappings such as [heap] are
        // skipped. If %n was never reached, pathAt stays 0 and line[0] is a hex digit, so that
        // line is skipped too.
        if (std::sscanf(line, "%llx-%llx %*s %llx %*s %*s %n", &start, &end, &offset, &pathAt) < 3 || line[pathAt] != '/')
            continue;
        // trimmed() drops the newline that fgets keeps.
        QString path = QString::fromLocal8Bit(line + pathAt).trimmed();
        out << QJsonArray {path, hex(start), hex(end), hex(offset)};
    }
    std::fclose(maps);
    return out;
}

} // namespace

bool writeExceptionHandoff(const QString& path, const ErrorInfo& info)
{
    QJsonArray chain;
    for (const std::string& c : info.classChain)
        chain << QString::fromStdString(c);
    QJsonArray threads;
    for (const ErrorInfo::Thread& t : info.otherThreads)
        threads << QJsonObject {{"id", t.id}, {"name", QString::fromStdString(t.name)}, {"stack", addresses(t.stack)}};
    QJsonArray contexts, starters;
    for (const ErrorInfo::Context& c : info.threadContexts)
        contexts << QJsonArray {c.tid, QString::fromStdString(c.key), QString::fromStdString(c.value)};
    for (const auto& [tid, creator] : info.threadStarters)
        starters << QJsonArray {tid, creator};
    const QJsonObject o {
        {"threadContexts", contexts},
        {"threadStarters", starters},
        {"format", kFormat},
        {"classChain", chain},
        {"message", QString::fromStdString(info.message)},
        {"address", hex(info.address)},
        {"time", double(info.time)},
        {"pid", info.pid},
        {"commandLine", QString::fromStdString(info.commandLine)},
        {"threadId", info.threadId},
        {"threadName", QString::fromStdString(info.threadName)},
        {"mainThread", info.mainThread},
        {"stack", addresses(info.stack)},
        {"modules", ownModules()},
        {"otherThreads", threads},
        {"processStart", double(info.processStart)},
    };
    // QSaveFile writes to a temporary file and renames it on commit, so the reader never finds a
    // half-written handoff. A short write or a failed commit returns false and leaves path as it
    // was.
    QSaveFile f(path);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

bool readExceptionHandoff(const QString& path, ErrorInfo& info)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Unreadable or non-object JSON gives an empty object, whose missing format fails the check
    // below.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.value("format").toString() != kFormat)
        return false;
    // Reset first, so any field the file lacks keeps its default rather than the caller's old
    // value.
    info = ErrorInfo();
    for (const QJsonValue& c : o.value("classChain").toArray())
        info.classChain.push_back(c.toString().toStdString());
    info.message = o.value("message").toString().toStdString();
    info.address = unhex(o.value("address"));
    info.time = std::time_t(o.value("time").toDouble());
    info.pid = pid_t(o.value("pid").toInt());
    info.commandLine = o.value("commandLine").toString().toStdString();
    info.threadId = pid_t(o.value("threadId").toInt());
    info.threadName = o.value("threadName").toString().toStdString();
    info.mainThread = o.value("mainThread").toBool();
    info.stack = addresses(o.value("stack"));
    for (const QJsonValue& v : o.value("modules").toArray()) {
        const QJsonArray m = v.toArray();
        // Each module is [path, start, end, offset] as ownModules writes it; a shorter array
        // yields an empty path or zero addresses.
        info.modules.push_back({m.at(0).toString().toStdString(), unhex(m.at(1)), unhex(m.at(2)), unhex(m.at(3))});
    }
    for (const QJsonValue& v : o.value("otherThreads").toArray()) {
        const QJsonObject t = v.toObject();
        info.otherThreads.push_back({pid_t(t.value("id").toInt()), t.value("name").toString().toStdString(),
                                     addresses(t.value("stack"))});
    }
    for (const QJsonValue& v : o.value("threadContexts").toArray()) {
        const QJsonArray c = v.toArray();
        info.threadContexts.push_back({pid_t(c.at(0).toInt()), c.at(1).toString().toStdString(),
                                       c.at(2).toString().toStdString()});
    }
    for (const QJsonValue& v : o.value("threadStarters").toArray())
        info.threadStarters.emplace_back(pid_t(v.toArray().at(0).toInt()), pid_t(v.toArray().at(1).toInt()));
    info.processStart = std::time_t(o.value("processStart").toDouble());
    return true;
}

} // namespace vantrel::crash
