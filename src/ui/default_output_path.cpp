#include "ui/default_output_path.h"

#include "media/output_path.h"

namespace vantrel::ui {

QString defaultOutputPath(const QString& inputPath)
{
    // One rule for the window and the command-line converter.
    return QString::fromStdString(media::defaultOutputPath(inputPath.toStdString()));
}

} // namespace vantrel::ui
