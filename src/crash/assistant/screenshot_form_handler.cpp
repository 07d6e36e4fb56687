#include "crash/assistant/screenshot_form_handler.h"

#include "crash/assistant/form_dialog.h"
#include "crash/assistant/image_editor.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace vantrel::crash {

namespace {

const QString kImage = QStringLiteral("ScrShotImg");
const QString kAttachCheck = QStringLiteral("AttachCheck");

} // namespace

ScreenshotFormHandler::ScreenshotFormHandler(AssistantContext& context) : context_(context) {}

ScreenshotFormHandler::~ScreenshotFormHandler()
{
    releaseEditor();
}

QString ScreenshotFormHandler::bitmapPath() const
{
    return QDir(context_.tempDir).filePath(QStringLiteral("screenshot.bmp"));
}

void ScreenshotFormHandler::formCreated(FormDialog& form)
{
    form.setImage(kImage, context_.screenshot);
    form.setChecked(kAttachCheck, context_.attachScreenshot);
}

void ScreenshotFormHandler::itemEvent(FormDialog& form, const QString& item)
{
    if (item.isEmpty())
        reloadIfSaved(form);
    else if (item.compare(kImage, Qt::CaseInsensitive) == 0)
        editImage();
}

void ScreenshotFormHandler::formClosed(FormDialog& form, FormResult)
{
    // A final look, so that a save made just before Continue is not lost.
    reloadIfSaved(form);
    releaseEditor();
    QFile::remove(bitmapPath());
    known_.reset();
    context_.attachScreenshot = form.isChecked(kAttachCheck);
}

std::optional<ScreenshotFormHandler::Stamp> ScreenshotFormHandler::currentStamp() const
{
    std::error_code ec;
    const std::filesystem::path path = bitmapPath().toStdString();
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    return Stamp{time, size};
}

void ScreenshotFormHandler::editImage()
{
    if (editor_ && editor_->state() != QProcess::NotRunning)
        return;   // one editing program at a time from this form
    if (context_.screenshot.isNull() || context_.tempDir.isEmpty())
        return;
    const QString path = bitmapPath();
    if (!QDir().mkpath(context_.tempDir) || !context_.screenshot.save(path, "BMP"))
        return;   // the bitmap cannot be written: the click does nothing
    known_ = currentStamp();
    editor_ = startImageEditor(path, QStringLiteral("image/bmp"), nullptr);
    if (!editor_) {
        QApplication::beep();
        return;
    }
    // The opener (xdg-open) starts even where no image program can be had,
    // and then ends with a failure: that is an editor that cannot be
    // started, too.
    QObject::connect(editor_, &QProcess::finished, editor_, [](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            QApplication::beep();
    });
    QObject::connect(editor_, &QProcess::finished, editor_, &QObject::deleteLater);
}

void ScreenshotFormHandler::reloadIfSaved(FormDialog& form)
{
    if (!known_)
        return;   // nothing handed out to an editor
    const auto stamp = currentStamp();
    if (!stamp || stamp == known_)
        return;
    const QImage image(bitmapPath(), "BMP");
    if (image.isNull())
        return;   // still being written, or not a bitmap: look again on the next tick
    known_ = stamp;
    context_.screenshot = image;
    form.setImage(kImage, image);
}

// An editing program still running when the form goes away is the user's to
// close: it is left running and its process object cleans up after it.
void ScreenshotFormHandler::releaseEditor()
{
    if (editor_ && editor_->state() == QProcess::NotRunning)
        delete editor_.data();
    editor_.clear();
}

} // namespace vantrel::crash
