#include "ui/dialog_placement.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace vantrel::ui {

namespace {

class Placer : public QObject {
public:
    Placer(QWidget* dialog, QWidget* anchor, int divisor)
        : QObject(dialog), anchor_(anchor), divisor_(divisor)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || showing_)
            return false;
        // A message box takes its final size (the text wrapped) in its own
        // show handling: let that run first, then place the box by the size
        // it will show with.
        showing_ = true;
        QCoreApplication::sendEvent(watched, event);
        showing_ = false;
        place(static_cast<QWidget*>(watched));
        return true;
    }

private:
    void place(QWidget* dialog) const
    {
        QWidget* reference = QApplication::activeWindow();
        if (!reference || reference == dialog)
            reference = anchor_;
        QScreen* screen = reference ? reference->screen() : nullptr;
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->geometry();
        const QSize size = dialog->frameGeometry().size();
        dialog->move(area.left() + (area.width() - size.width()) / 2,
                     area.top() + (area.height() - size.height()) / divisor_);
    }

    QPointer<QWidget> anchor_;
    int divisor_;
    bool showing_ = false;
};

} // namespace

void placeOnScreenWhenShown(QWidget* dialog, QWidget* anchor, int verticalDivisor)
{
    dialog->installEventFilter(new Placer(dialog, anchor, verticalDivisor));
}

} // namespace vantrel::ui
