/*
 * Keeps a process-wide list of the error summaries now being handled and mirrors it, one per line,
 * into a file named errors in the private temp folder, where readOpenErrors can read it from
 * another process. Each noteErrorBegins should be matched by a noteErrorEnds with the same
 * summary; every change rewrites the whole file under the mutex.
 */
#include "crash/open_errors.h"

#include "crash/paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <mutex>

namespace vantrel::crash {

namespace {

const QString kFileName = QStringLiteral("errors");

std::mutex lock;
std::vector<std::string> open;   // guarded by lock

// Rewrites the file from the list; called with the lock held.
void writeList()
{
    if (!ensurePrivateTempDir())
        return;
    QSaveFile f(QDir(privateTempDir()).filePath(kFileName));
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (const std::string& e : open)
        f.write(QByteArray::fromStdString(e) + '\n');
    // QSaveFile replaces the file only on commit, so a reader never sees a half-written list.
    f.commit();
}

} // namespace

std::string errorSummary(const std::vector<std::string>& classChain, const std::string& message)
{
    std::string s = (classChain.empty() ? std::string("unknown exception") : classChain.front()) + ": " + message;
    // Line breaks become spaces because the file holds one summary per line.
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return s;
}

void noteErrorBegins(const std::string& summary)
{
    std::lock_guard<std::mutex> g(lock);
    open.push_back(summary);
    writeList();
}

void noteErrorEnds(const std::string& summary)
{
    std::lock_guard<std::mutex> g(lock);
    const auto it = std::find(open.begin(), open.end(), summary);
    if (it != open.end())
        open.erase(it);
    writeList();
}

std::vector<std::string> openErrors()
{
    std::lock_guard<std::mutex> g(lock);
    return open;
}

std::vector<std::string> readOpenErrors(const QString& folder)
{
    std::vector<std::string> out;
    QFile f(QDir(folder).filePath(kFileName));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out.push_back(line.toStdString());
    return out;
}

} // namespace vantrel::crash
