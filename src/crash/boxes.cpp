#include "crash/boxes.h"

#include "crash/assistant/mnemonics.h"
#include "crash/assistant/screen_fit.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QShowEvent>
#include <QWindow>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLayout>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vantrel::crash {

namespace {

// FocusedBtn counts the buttons in this order.
enum Button { Send, Save, Print, Show, Continue, Restart, Close };

// Report lines wider than this many characters (a wide printout's: a call
// stack's address, module and the start of its function) are read by
// scrolling sideways, so that the box does not cover the screen for them.
constexpr int kReadableColumns = 132;

// The box's first size, when it shows a report.
constexpr QSize kFirstSize(760, 560);

// A font whose characters all have the same width, so that the report's
// columns line up: the desktop's fixed font where it is one, otherwise the
// first fixed-pitch face found.
QFont reportFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch())
        return font;
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Monospace", "Courier"}) {
        font.setFamilies({QString::fromLatin1(family)});
        if (QFontInfo(font).fixedPitch())
            return font;
    }
    font.setFamilies({});
    font.setFixedPitch(true);
    return font;
}

// A page of the report. Whatever font a style, a style sheet or the
// desktop gives it, it keeps one of fixed pitch (at the size given).
class ReportPage : public QPlainTextEdit {
public:
    ReportPage()
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setFont(reportFont());
    }

protected:
    bool event(QEvent* event) override
    {
        // Ctrl+C with nothing selected is the box's: the whole report so far.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)
            && !textCursor().hasSelection()) {
            event->ignore();
            return true;
        }
        return QPlainTextEdit::event(event);
    }

    void changeEvent(QEvent* event) override
    {
        QPlainTextEdit::changeEvent(event);
        if (event->type() != QEvent::FontChange || QFontInfo(font()).fixedPitch())
            return;
        QFont fixed = reportFont();
        if (font().pointSizeF() > 0)
            fixed.setPointSizeF(font().pointSizeF());
        setFont(fixed);
    }
};

// The box grows to show the lines of its report without scrolling sideways,
// up to a readable width and as far as its screen allows at any scale (its
// frame included), and stays centred with its title bar on screen.
void fitToReport(QWidget* box, const QList<QPlainTextEdit*>& pages)
{
    int wanted = 0;
    for (QPlainTextEdit* page : pages) {
        const QFontMetrics metrics(page->font());
        const int readable = kReadableColumns * metrics.horizontalAdvance(QLatin1Char('x'));
        int widest = 0;
        for (const QString& line : page->toPlainText().split(QLatin1Char('\n')))
            widest = std::max(widest, std::min(metrics.horizontalAdvance(line), readable));
        // What lies beside a line: the box's margins, the tabs' frame, the
        // page's frame and margin, its scroll bar.
        const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
        const int chrome = margins.left() + margins.right() +
                           2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) +
                           2 * page->frameWidth() + 2 * int(page->document()->documentMargin()) +
                           box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, page) + 2;
        wanted = std::max(wanted, widest + chrome);
    }
    const QSize before = box->size();
    resizeWithinScreen(box, QSize(std::max(wanted, box->width()), box->height()));
    if (box->isVisible() && box->size() != before)
        centreWithinScreen(box);
}

} // namespace

ErrorBox::ErrorBox(const Settings& s, const QStringList& tabs, bool canContinue, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint),
      canContinue_(canContinue)
{
    setObjectName(QStringLiteral("crashErrorBox"));
    setWindowTitle(s.text("TitleBar"));
    setSizeGripEnabled(true);
    refitWhenFramed(this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setAccessibleName(QStringLiteral("Error"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(iconSize, iconSize));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* message = new QLabel(s.text("ExceptMsg"));
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setWordWrap(true);
    top->addWidget(message, 1);
    layout->addLayout(top);

    auto* row = new QHBoxLayout;
    auto add = [&](const char* text, const char* vis, const char* name, void (ErrorBox::*sig)(), bool shown) {
        QPushButton* b = addButton(s, text, vis, name, sig);
        b->setVisible(shown);
        row->addWidget(b);
        return b;
    };
    QPushButton* send = add("SendBtnTxt", "SendBtnVis", "sendButton", &ErrorBox::sendPressed, s.flag("SendBtnVis"));
    add("ContinueBtnTxt", "ContinueBtnVis", "continueButton", &ErrorBox::continuePressed,
        canContinue && s.flag("ContinueBtnVis"));
    add("RestartBtnTxt", "RestartBtnVis", "restartButton", &ErrorBox::restartPressed, s.flag("RestartBtnVis"));
    add("CloseBtnTxt", "CloseBtnVis", "closeButton", &ErrorBox::closePressed, s.flag("CloseBtnVis"));
    row->addStretch(1);
    layout->addLayout(row);
    assignMnemonics({buttons_.begin(), buttons_.end()});
    // Buttons other than these four (save, print, show) are switched off in
    // our record; "show" is moot while the report is always on view.
    const int focused = s.number("FocusedBtn");
    QPushButton* byIndex[] = {send, nullptr, nullptr, nullptr, buttons_.value(1), buttons_.value(2), buttons_.value(3)};
    QPushButton* def = focused >= 0 && focused < 7 && byIndex[focused] && byIndex[focused]->isVisibleTo(this)
                           ? byIndex[focused] : send;
    def->setDefault(true);
    def->setFocus();
    if (focused == Continue || focused == Restart || focused == Close)
        escapeButton_ = focused;

    if (!tabs.isEmpty()) {
        tabs_ = new QTabWidget;
        tabs_->setObjectName(QStringLiteral("reportTabs"));
        tabs_->setAccessibleName(QStringLiteral("bug report"));
        // After the buttons, Tab reaches the tabs (the arrows switch them)
        // and then the page on view, which the keys scroll and select in.
        for (const QString& t : tabs) {
            auto* page = new ReportPage;
            page->setPlaceholderText(QStringLiteral("..."));
            page->setObjectName(t);
            page->setAccessibleName(t);
            pages_.insert(t, page);
            tabs_->addTab(page, t);
        }
        layout->addWidget(tabs_, 1);
        resizeWithinScreen(this, kFirstSize);
    }
    def->setFocus();

    auto* copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this, &ErrorBox::copyPressed);
}

QPushButton* ErrorBox::addButton(const Settings& s, const char* textName, const char*,
                                 const char* objectName, void (ErrorBox::*signal)())
{
    auto* b = new QPushButton(s.text(textName), this);
    b->setObjectName(QLatin1String(objectName));
    b->setAutoDefault(true);
    connect(b, &QPushButton::clicked, this, signal);
    buttons_ << b;
    return b;
}

void ErrorBox::setSection(const QString& title, const QString& text)
{
    QPlainTextEdit* page = pages_.value(title);
    if (!page)
        return;
    page->setPlainText(text);
    fitToReport(this, pages_.values());
}

void ErrorBox::setTopMost(bool on)
{
    // QWidget::setWindowFlag would hide and show the box again; the native
    // window takes the change in place.
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowStaysOnTopHint, on);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
}

void ErrorBox::reject()
{
    // Escape and the title bar's close button.
    switch (escapeButton_) {
    case Restart: emit restartPressed(); return;
    case Close: emit closePressed(); return;
    default: break;
    }
    if (canContinue_)
        emit continuePressed();
    else
        emit closePressed();
}

void ErrorBox::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous()) {
        fitToReport(this, pages_.values());
        centreWithinScreen(this);
        QApplication::beep();
    }
}

QString breakAtFullStops(const QString& message)
{
    QString out = message;
    out.replace(QLatin1String(". "), QLatin1String(".\n"));
    return out;
}

void showSimpleBox(const Settings& s, const QString& message)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("crashSimpleBox"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setWindowTitle(QFileInfo(s.exePath()).completeBaseName());
    box.setText(breakAtFullStops(message));
    box.setIcon(QMessageBox::Critical);
    QPushButton* ok = box.addButton(s.text("OkBtnTxt"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    QApplication::beep();
    box.exec();
}

void showErrorMessage(QWidget* owner, const QString& title, const QString& text, const char* objectName)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
    box.setObjectName(QLatin1String(objectName));
    if (!owner)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

QDialog* makeInfoBox(QWidget* owner, const QString& title, const QString& text, const char* objectName)
{
    auto* box = new QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    box->setObjectName(QLatin1String(objectName));
    box->setWindowTitle(title);
    auto* layout = new QVBoxLayout(box);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("messageLabel"));
    layout->addWidget(label);
    box->setModal(true);
    return box;
}

} // namespace vantrel::crash
