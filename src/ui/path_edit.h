// TPathEdit: the read-only box of a path (Edit1, Edit2).
//
// A path longer than the box shows its start and its end with the middle
// left out ("/home/ann/Vid…/holiday.mp4"), so that the folder and the file's
// name both show; the whole path is the box's text (what the program and
// screen readers read) and its tooltip. Clicking or moving in the box with
// the keys shows the whole text, scrolled as usual, until the box loses the
// focus. GUI thread only.
#pragma once

#include <QLineEdit>

namespace vantrel::ui {

class TPathEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TPathEdit(QWidget* parent = nullptr);

    // The text as the box shows it now: the whole path, or its two ends.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect textArea() const;
    bool fits() const;
    void pathChanged();

    bool browsing_ = false;   // the user moves in the whole text
};

} // namespace vantrel::ui
