/*
 * Paints a read-only path box that, when its text is wider than the room for it, draws the path's
 * two ends with the middle elided instead of letting QLineEdit scroll it. The choice rests on
 * browsing_ and fits(): mouse presses and most keys set browsing_ so the plain QLineEdit look
 * returns, while a text change or losing the focus clears it. pathChanged() refreshes the tooltip
 * and repaints after anything that changes the text's width or the room for it.
 */
#include "ui/path_edit.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vantrel::ui {

namespace {

// The room QLineEdit leaves around its text inside the contents rectangle.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

TPathEdit::TPathEdit(QWidget* parent) : QLineEdit(parent)
{
    // A new path ends browsing, so a long one is shown elided again at once.
    connect(this, &QLineEdit::textChanged, this, [this] {
        browsing_ = false;
        pathChanged();
    });
}

QRect TPathEdit::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // The elided text is drawn into the same rectangle QLineEdit uses for its own text, so both
    // views line up.
    return contents.marginsRemoved(textMargins())
        .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin - 1, -kVerticalMargin);
}

bool TPathEdit::fits() const
{
    // For example, a 200-pixel path in a 160-pixel area does not fit and gets elided.
    return fontMetrics().horizontalAdvance(text()) <= textArea().width();
}

QString TPathEdit::shownText() const
{
    if (browsing_ || fits())
        return text();
    // The result is at most textArea().width() wide and keeps both ends of the path.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

void TPathEdit::pathChanged()
{
    // An empty tooltip removes it, so the whole path is offered only while it is shortened.
    setToolTip(fits() ? QString() : text());
    update();
}

void TPathEdit::paintEvent(QPaintEvent* event)
{
    if (browsing_ || fits()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // Only the panel and the shortened text are drawn here, so no cursor or selection shows in
    // this view.
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void TPathEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    pathChanged();
}

void TPathEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // A new font or style changes both the text's width and the room for it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        pathChanged();
}

void TPathEdit::focusOutEvent(QFocusEvent* event)
{
    browsing_ = false;
    QLineEdit::focusOutEvent(event);
}

void TPathEdit::keyPressEvent(QKeyEvent* event)
{
    // Keys that move or select in the text show the whole of it; Tab, Enter
    // and Escape go on to the window as usual.
    switch (event->key()) {
    case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape:
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
        break;
    default:
        // Only the first such key switches views; update() is needed because paintEvent() picks
        // its view by browsing_.
        if (!fits() && !browsing_) {
            browsing_ = true;
            update();
        }
    }
    // The key still reaches QLineEdit, so it moves or selects in the whole text.
    QLineEdit::keyPressEvent(event);
}

void TPathEdit::mousePressEvent(QMouseEvent* event)
{
    if (!fits()) {
        browsing_ = true;
        update();
    }
    QLineEdit::mousePressEvent(event);
}

} // namespace vantrel::ui
