/*
 * Chooses Qt access keys (an "&" before a character) for the captions of one window. The caller
 * passes a set of lower-cased keys already used, so no two captions get the same key. A caption
 * that already marks a key keeps it and reserves it. Any other caption gets the first free word
 * initial, then any free letter or digit.
 */
#include "crash/assistant/mnemonics.h"

#include <QAbstractButton>
#include <QLabel>

namespace vantrel::crash {

namespace {

// The key a text marks already ('&' before a character other than '&').
QChar markedKey(const QString& text)
{
    // The loop stops one character before the end, since a final "&" marks nothing, and it skips
    // "&&" pairs. For example, "Save && &Quit" yields "q".
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toLower();
        ++i;   // "&&" is a plain '&'
    }
    return {};
}

} // namespace

QString withMnemonic(const QString& text, QSet<QChar>& taken)
{
    if (const QChar key = markedKey(text); !key.isNull()) {
        taken.insert(key);
        return text;
    }
    // Keys are compared and stored lower-cased, so "S" and "s" count as the same key. For example,
    // with "c" taken, "Close application" becomes "Close &application".
    const auto usable = [&](qsizetype i) {
        const QChar c = text[i];
        return c.isLetterOrNumber() && !taken.contains(c.toLower());
    };
    const auto mark = [&](qsizetype i) {
        taken.insert(text[i].toLower());
        return text.left(i) + QLatin1Char('&') + text.mid(i);
    };
    // Word initials first: "close application" before "c&lose application".
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((i == 0 || !text[i - 1].isLetterOrNumber()) && usable(i))
            return mark(i);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (usable(i))
            return mark(i);
    return text;
}

QString withoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // An "&" followed by another character is dropped and that character kept, so "&&" gives one
    // "&" and "&S" gives "S"; a trailing "&" stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

void assignMnemonics(const QList<QWidget*>& widgets)
{
    QSet<QChar> taken;
    for (QWidget* w : widgets) {
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(withMnemonic(b->text(), taken));
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() && l->textFormat() != Qt::RichText)
            l->setText(withMnemonic(l->text(), taken));
    }
}

} // namespace vantrel::crash
