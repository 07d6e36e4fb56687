#include "ui/default_output_path.h"

namespace vantrel::ui {

QString defaultOutputPath(const QString& inputPath)
{
    // '/' ends the search as '\' does: on Linux it is the folder separator,
    // so a '.' in a folder name is never taken for the file's extension.
    for (qsizetype i = inputPath.size() - 1; i >= 0; --i) {
        const QChar c = inputPath[i];
        if (c == u'.')
            return inputPath.left(i) + QStringLiteral(".wmv");
        if (c == u'/' || c == u'\\' || c == u':')
            break;
    }
    return inputPath + QStringLiteral(".wmv");
}

} // namespace vantrel::ui
