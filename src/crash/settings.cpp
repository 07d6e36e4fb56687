/*
 * Reads the compiled-in JSON record and answers typed lookups on its "properties" object. A
 * missing resource or malformed JSON gives an empty object, so every lookup then falls back to
 * false, 0 or an empty string. Text lookups put the executable's file name in place of the two
 * name placeholders. chooseFilter picks a key prefix from the error's class chain and reads that
 * prefix's keys into a FilterChoice; ScrShotDepth and PauseThreads are shared by all prefixes.
 */
#include "crash/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace vantrel::crash {

Settings Settings::load(const QString& exePath)
{
    QFile f(QStringLiteral(":/crash-reporting/TCRASHREPORTER"));
    QByteArray json;
    if (f.open(QIODevice::ReadOnly))
        json = f.readAll();
    return fromJson(json, exePath);
}

Settings Settings::fromJson(const QByteArray& json, const QString& exePath)
{
    Settings s;
    s.props_ = QJsonDocument::fromJson(json).object().value(QStringLiteral("properties")).toObject();
    s.exePath_ = exePath;
    return s;
}

bool Settings::has(const char* name) const
{
    return props_.contains(QLatin1String(name));
}

bool Settings::flag(const char* name) const
{
    // Only a JSON boolean counts; a number or the string "true" reads as false.
    return props_.value(QLatin1String(name)).toBool(false);
}

int Settings::number(const char* name) const
{
    // A string such as "3" reads as 0.
    return props_.value(QLatin1String(name)).toInt(0);
}

QString Settings::text(const char* name) const
{
    // A non-string value reads as an empty string.
    QString value = props_.value(QLatin1String(name)).toString();
    // The file name keeps any extension: /opt/app/tool gives "tool".
    const QString file = QFileInfo(exePath_).fileName();
    value.replace(QLatin1String("%appname%"), file, Qt::CaseInsensitive);
    value.replace(QLatin1String("%modname%"), file, Qt::CaseInsensitive);
    return value;
}

FilterChoice Settings::chooseFilter(const std::vector<std::string>& classChain) const
{
    QString prefix = QStringLiteral("Gn");
    // F1 is checked before F2, so a chain named in both lists takes F1; a chain named in neither
    // keeps Gn.
    for (const char* candidate : {"F1", "F2"}) {
        // F1Classes "Foo, Bar" with a chain {"Bar", "QObject"} matches Bar after trimming.
        const QStringList names = text((std::string(candidate) + "Classes").c_str()).split(u',');
        bool hit = false;
        for (const QString& raw : names) {
            const QString n = raw.trimmed();
            // Empty pieces, from ",," or an unset list, are skipped so they never match an empty
            // class name.
            if (n.isEmpty())
                continue;
            for (const std::string& c : classChain)
                if (n == QString::fromStdString(c))
                    hit = true;
        }
        if (hit) {
            prefix = QLatin1String(candidate);
            break;
        }
    }
    // Builds keys such as "F2NoBugRep" from the chosen prefix.
    auto key = [&](const char* suffix) { return (prefix + QLatin1String(suffix)).toLatin1(); };
    FilterChoice c;
    c.prefix = prefix;
    c.createBugReport = !flag(key("NoBugRep").constData());
    // A screenshot also needs a positive ScrShotDepth. Pausing threads needs the shared
    // PauseThreads and no NoSuspend for the prefix.
    c.takeScreenshot = !flag(key("NoScrShot").constData()) && number("ScrShotDepth") > 0;
    c.pauseThreads = flag("PauseThreads") && !flag(key("NoSuspend").constData());
    c.callHandlers = !flag(key("NoHandlers").constData());
    c.displayMode = number(key("ShowCfg").constData());
    c.assistant = text(key("Assis").constData());
    return c;
}

QStringList Settings::assistantDefinitions() const
{
    QStringList out;
    // Numbering starts at 1 and stops at the first gap, so with Assistant1 and Assistant3 only
    // Assistant1 is returned.
    for (int i = 1;; ++i) {
        const QByteArray name = "Assistant" + QByteArray::number(i);
        if (!has(name.constData()))
            break;
        out << text(name.constData());
    }
    return out;
}

} // namespace vantrel::crash
