/*
 * Displays a picture in a fixed-size label. It keeps the image as given and shows a copy scaled
 * down to the area. Once a click callback is set, the label becomes a focusable, clickable
 * control: a mouse release inside it and a plain Space both call the callback. Painting adds a
 * focus rectangle when the label has the focus.
 */
#include "crash/assistant/form_image.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace vantrel::crash {

FormImage::FormImage(QSize area, bool border, QWidget* parent)
    : QLabel(parent), area_(area)
{
    setAlignment(Qt::AlignCenter);
    if (border)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    // The fixed size is the picture area plus the frame on both sides. A label without a border
    // has a frame width of 0, so it is exactly the area.
    const int frame = 2 * frameWidth();
    setFixedSize(area_ + QSize(frame, frame));
}

void FormImage::setImage(const QImage& image)
{
    // The unscaled image is stored first, so image() returns it as given even when the label shows
    // it smaller; a null image clears the label.
    image_ = image;
    if (image.isNull()) {
        clear();
        return;
    }
    // Only a picture larger in either dimension is scaled, keeping its aspect ratio. For example,
    // 1600×900 in a 400×300 area is shown at 400×225, while 200×100 keeps its own size.
    const bool larger = image.width() > area_.width() || image.height() > area_.height();
    const QImage shown = larger ? image.scaled(area_, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                : image;
    setPixmap(QPixmap::fromImage(shown));
}

QImage FormImage::shownImage() const
{
    return pixmap().toImage();
}

void FormImage::setOnClick(std::function<void()> onClick)
{
    onClick_ = std::move(onClick);
    // Without a callback the label neither takes the focus nor shows a hand cursor, so Tab passes
    // it by.
    setFocusPolicy(onClick_ ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(onClick_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FormImage::mouseReleaseEvent(QMouseEvent* event)
{
    // The click counts only if the left button is released inside the label, so a press dragged
    // off it does nothing; any other release goes to QLabel.
    if (onClick_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onClick_();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void FormImage::keyPressEvent(QKeyEvent* event)
{
    if (onClick_ && event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        onClick_();
        return;
    }
    QLabel::keyPressEvent(event);
}

} // namespace vantrel::crash

namespace vantrel::crash {

void FormImage::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A picture shows no caret: the focus is marked around it.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The focus frame is inset one pixel inside the contents so that it sits within any box
    // border.
    option.rect = contentsRect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

} // namespace vantrel::crash
