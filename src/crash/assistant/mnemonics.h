// Access keys for the captions of one window: each caption gets the first
// letter or digit that no other caption of the window uses, word initials
// first, so that Alt and that key reaches the control. What is shown stays
// the caption itself, with the key underlined. GUI thread only.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

class QWidget;

namespace vantrel::crash {

// `text` with an access key chosen among the characters not in `taken`,
// which receives it; a text that marks a key of its own ("&OK") keeps it.
// Unchanged when every letter and digit is taken.
QString withMnemonic(const QString& text, QSet<QChar>& taken);

// The text as shown: the key marks taken out, "&&" read as "&".
QString withoutMnemonic(const QString& text);

// Gives each button and label of `widgets`, in order, an access key of its
// own. Labels are given one only when they have a buddy.
void assignMnemonics(const QList<QWidget*>& widgets);

} // namespace vantrel::crash
