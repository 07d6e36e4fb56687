// The image item of a form: shows a picture within a fixed area, scaled down
// (never up) to fit, and reports clicks when it is clickable.
#pragma once

#include <QImage>
#include <QLabel>

#include <functional>

namespace vantrel::crash {

class FormImage : public QLabel {
public:
    FormImage(QSize area, bool border, QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // The picture as shown, after scaling.
    QImage shownImage() const;
    // A clickable image takes the focus by Tab and is clicked by mouse or Space.
    void setOnClick(std::function<void()> onClick);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QSize area_;
    QImage image_;
    std::function<void()> onClick_;
};

} // namespace vantrel::crash
