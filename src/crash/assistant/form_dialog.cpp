/*
 * Builds a modal Qt dialog from a FormDefinition. It creates one widget per item and stacks them
 * top to bottom under a heading with the message and step numbers; Continue, Skip and Cancel are
 * pulled out into a bottom row. Every edit, toggle, image click or timer tick goes through
 * itemChanged to the optional FormHandler, and then updateContinue decides whether Continue can be
 * pressed. run() sizes and places the dialog, sets the first focus, runs it modally and tells the
 * handler how it ended. Name-based accessors (case ignored) let handlers and the assistant read
 * and set fields, and entries()/fill() carry values to and from the cache.
 */
#include "crash/assistant/form_dialog.h"

#include "crash/assistant/form_image.h"
#include "crash/assistant/mnemonics.h"
#include "crash/assistant/readable_colour.h"
#include "crash/assistant/screen_fit.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel::crash {

namespace {

// These three names make up the button row and are compared with case ignored everywhere in this
// file.
const QString kContinue = QStringLiteral("ContinueBtn");
const QString kSkip = QStringLiteral("SkipBtn");
const QString kCancel = QStringLiteral("CancelBtn");

bool isRowButton(const ItemDefinition& def)
{
    return def.kind == ItemKind::Button
           && (def.name.compare(kContinue, Qt::CaseInsensitive) == 0
               || def.name.compare(kSkip, Qt::CaseInsensitive) == 0
               || def.name.compare(kCancel, Qt::CaseInsensitive) == 0);
}

// The image area when the form leaves the size to the engine: large enough
// to recognise a screen, small enough for any screen.
constexpr QSize kDefaultImageArea(400, 300);
// This width is used when the definition's MinWidth is 0 or less.
constexpr int kDefaultMinWidth = 360;

} // namespace

FormDialog::FormDialog(FormDefinition definition, const QString& title, int step, int stepCount,
                       QWidget* parent)
    : QDialog(parent), definition_(std::move(definition)), step_(step), stepCount_(stepCount)
{
    setObjectName(definition_.name);
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(definition_.minWidth > 0 ? definition_.minWidth : kDefaultMinWidth);
    refitWhenFramed(this);

    items_.reserve(definition_.items.size());
    // Each Item keeps a pointer into definition_.items, which is never resized after this point,
    // so the pointers stay valid for the dialog's life; validity starts from the stored Valid
    // flag.
    for (const auto& def : definition_.items)
        items_.push_back({&def, createItem(def), def.valid});
    // The layout is built only after every item exists, because it reorders them into the tab
    // chain and pairs labels with items that come later.
    buildLayout();
    for (const auto& item : items_) {
        applyColour(item);
        // Only coloured edits are watched, so that a palette or style change can recolour them in
        // eventFilter.
        if (item.def->kind == ItemKind::Edit && item.def->colored)
            item.widget->installEventFilter(this);
    }
    // This is Continue's state before any handler is set; setHandler evaluates it again after
    // formCreated.
    updateContinue();

    initialFocus_ = definition_.activeControl;
    if (definition_.timer > 0) {
        timer_.setInterval(definition_.timer);
        // Each tick reports a change with an empty item name, so the handler gets a periodic call
        // and Continue is re-evaluated. The timer starts in showEvent and stops in finish and
        // after exec.
        connect(&timer_, &QTimer::timeout, this, [this] { itemChanged(QString()); });
    }
}

FormDialog::~FormDialog() = default;

QWidget* FormDialog::createItem(const ItemDefinition& def)
{
    QWidget* w = nullptr;
    const QString name = def.name;
    switch (def.kind) {
    case ItemKind::Button: {
        auto* b = new QPushButton(def.caption, this);
        if (def.name.compare(kContinue, Qt::CaseInsensitive) == 0) {
            // As the dialog's default button, Continue is the one pressed by Enter.
            b->setDefault(true);
            connect(b, &QPushButton::clicked, this, [this] { finish(FormResult::Completed); });
        } else if (def.name.compare(kSkip, Qt::CaseInsensitive) == 0) {
            connect(b, &QPushButton::clicked, this, [this] { finish(FormResult::Skipped); });
        } else if (def.name.compare(kCancel, Qt::CaseInsensitive) == 0) {
            // Cancel goes through the overridden reject, so Cancel, Escape and closing the window
            // all end the form as Cancelled.
            connect(b, &QPushButton::clicked, this, [this] { reject(); });
        } else {
            // Any other button only reports a click to the handler and never closes the form.
            connect(b, &QPushButton::clicked, this, [this, name] { itemChanged(name); });
        }
        b->setVisible(def.visible);
        w = b;
        break;
    }
    case ItemKind::Label:
        w = new QLabel(def.caption, this);
        break;
    case ItemKind::Edit:
        if (def.lines > 1) {
            auto* e = new QPlainTextEdit(def.text, this);
            e->setTabChangesFocus(true);   // Tab moves between the items, as in every form
            // The height fits exactly def.lines lines. For example, a line spacing of 16, 4 lines,
            // a frame of 1 and a margin of 4 give 16*4 + 2*(1+4) + 2 = 76 pixels.
            const int margins = 2 * (e->frameWidth() + int(e->document()->documentMargin())) + 2;
            e->setFixedHeight(e->fontMetrics().lineSpacing() * def.lines + margins);
            connect(e, &QPlainTextEdit::textChanged, this, [this, name] { itemChanged(name); });
            w = e;
        } else {
            auto* e = new QLineEdit(def.text, this);
            connect(e, &QLineEdit::textChanged, this, [this, name] { itemChanged(name); });
            w = e;
        }
        break;
    case ItemKind::CheckBox: {
        auto* c = new QCheckBox(def.caption, this);
        c->setChecked(def.checked);
        connect(c, &QCheckBox::toggled, this, [this, name] { itemChanged(name); });
        w = c;
        break;
    }
    case ItemKind::Image: {
        // Each side falls back on its own: a width of 0 with a height of 200 gives 400x200.
        const QSize area(def.width > 0 ? def.width : kDefaultImageArea.width(),
                         def.height > 0 ? def.height : kDefaultImageArea.height());
        auto* img = new FormImage(area, def.border, this);
        if (!def.file.isEmpty())
            img->setImage(QImage(def.file));
        if (def.clickable)
            img->setOnClick([this, name] { itemChanged(name); });
        w = img;
        break;
    }
    }
    // The widget carries the item's name, so code holding only the widget can name it back, as the
    // contact handler does with cont->objectName().
    w->setObjectName(def.name);
    w->setEnabled(def.enabled);
    return w;
}

void FormDialog::buildLayout()
{
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QHBoxLayout;
    auto* message = new QLabel(definition_.message, this);
    message->setObjectName(QStringLiteral("FormMessage"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    heading->addWidget(message);
    heading->addStretch(1);
    // One number is shown per step: the current step is bold on the highlight colours, and the
    // others are disabled and so drawn greyed.
    for (int i = 1; i <= stepCount_; ++i) {
        auto* number = new QLabel(QString::number(i), this);
        number->setObjectName(QStringLiteral("Step%1").arg(i));
        number->setAlignment(Qt::AlignCenter);
        number->setMinimumWidth(number->fontMetrics().height() + 4);
        const bool current = i == step_;
        number->setProperty("current", current);
        if (current) {
            number->setFont(bold);
            number->setAutoFillBackground(true);
            QPalette pal = number->palette();
            pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
            pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
            number->setPalette(pal);
        } else {
            number->setEnabled(false);
        }
        heading->addWidget(number);
    }
    layout->addLayout(heading);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    // Items top to bottom; the tab chain follows the same order and ends in
    // the button row, read left to right.
    std::vector<QWidget*>& chain = tabChain_;
    QWidget *skip = nullptr, *cont = nullptr, *cancel = nullptr;
    for (const auto& item : items_) {
        // Row buttons are only collected here; they are placed after all other items, whatever
        // their position in the definition.
        if (isRowButton(*item.def)) {
            if (item.def->name.compare(kContinue, Qt::CaseInsensitive) == 0)
                cont = item.widget;
            else if (item.def->name.compare(kSkip, Qt::CaseInsensitive) == 0)
                skip = item.widget;
            else
                cancel = item.widget;
            continue;
        }
        if (item.def->spacing > 0)
            layout->addSpacing(item.def->spacing);
        layout->addWidget(item.widget, 0, item.def->kind == ItemKind::Image ? Qt::AlignHCenter
                                                                             : Qt::Alignment());
        // Only widgets that can take focus join the chain, so plain labels drop out of it.
        if (item.widget->focusPolicy() != Qt::NoFocus)
            chain.push_back(item.widget);
    }

    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    // Skip sits alone at the left; after the stretch come Continue and then Cancel at the right.
    if (skip)
        buttons->addWidget(skip);
    buttons->addStretch(1);
    if (cont)
        buttons->addWidget(cont);
    if (cancel)
        buttons->addWidget(cancel);
    layout->addLayout(buttons);
    for (QWidget* b : {skip, cont, cancel})
        if (b)
            chain.push_back(b);

    // Each widget is linked to the next, so Tab walks the chain in order and Shift+Tab walks it
    // backwards.
    for (size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    labelItems();
    // Access keys: the row's buttons first, so that they keep the same keys
    // on every form, then the items top to bottom.
    QList<QWidget*> keyed{cont, skip, cancel};
    // Continue, Skip and Cancel get first pick of the keys, and every other item follows in form
    // order; absent row buttons are removed just below.
    for (const auto& item : items_)
        if (!isRowButton(*item.def))
            keyed << item.widget;
    keyed.removeAll(nullptr);
    assignMnemonics(keyed);
}

void FormDialog::labelItems()
{
    // A label names the item that follows it (the field below "your
    // email:"), or, with none after it, the one before it (the image above
    // "(click to edit image)"): that item is the label's buddy, reached by
    // its access key, and a screen reader calls it by the label's text.
    const auto takesFocus = [](const Item& item) {
        return !isRowButton(*item.def) && item.def->kind != ItemKind::Label
               && item.widget->focusPolicy() != Qt::NoFocus;
    };
    for (size_t i = 0; i < items_.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(items_[i].widget);
        if (!label || items_[i].def->kind != ItemKind::Label)
            continue;
        QWidget* named = nullptr;
        // The search looks forward first and stops at the next label, so a label never reaches
        // past another label.
        for (size_t j = i + 1; j < items_.size() && !named; ++j)
            if (items_[j].def->kind == ItemKind::Label)
                break;
            else if (takesFocus(items_[j]))
                named = items_[j].widget;
        // The search looks back only when nothing was found ahead. For example, an image followed
        // by "(click to edit image)" at the end of the form is named by that label. Because j-- >
        // 0 counts down from i-1 to 0, j never wraps below zero.
        for (size_t j = i; j-- > 0 && !named;)
            if (items_[j].def->kind == ItemKind::Label)
                break;
            else if (takesFocus(items_[j]))
                named = items_[j].widget;
        // An item already named keeps that name, so the first label to reach an item wins and a
        // later one leaves it without a buddy.
        if (!named || !named->accessibleName().isEmpty())
            continue;
        label->setBuddy(named);
        QString name = label->text().trimmed();
        // "(click to edit image)" becomes "click to edit image", and "Your email:" becomes "Your
        // email".
        if (name.startsWith(QLatin1Char('(')) && name.endsWith(QLatin1Char(')')))
            name = name.mid(1, name.size() - 2);
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        named->setAccessibleName(name);
    }
}

void FormDialog::setHandler(std::unique_ptr<FormHandler> handler)
{
    handler_ = std::move(handler);
    if (handler_) {
        // formCreated may fill fields and change validity, so Continue is evaluated again once it
        // returns.
        handler_->formCreated(*this);
        updateContinue();
    }
}

FormResult FormDialog::run()
{
    // Each run starts as Cancelled, so a form shown again never reports the result of its previous
    // run.
    result_ = FormResult::Cancelled;
    adjustSize();
    resizeWithinScreen(this, size());
    centreWithinScreen(this);
    // Without a chosen item the focus starts on the first item that takes
    // it, never on whatever the window system would pick.
    QWidget* first = itemWidget(initialFocus_);
    // If the chosen item is unnamed, unknown or disabled, focus goes to the first enabled, shown
    // widget in the tab chain, which ends with the row buttons.
    if (!first || !first->isEnabled()) {
        first = nullptr;
        for (QWidget* w : tabChain_)
            if (w->isEnabled() && !w->isHidden()) {
                first = w;
                break;
            }
    }
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    // exec blocks until the form closes; the timer is stopped and the handler told the result only
    // afterwards.
    exec();
    timer_.stop();
    if (handler_)
        handler_->formClosed(*this, result_);
    return result_;
}

void FormDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The timer starts on each show, so ticks come only while the form is visible.
    if (definition_.timer > 0)
        timer_.start();
    if (handler_)
        handler_->formShown(*this);
}

bool FormDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A new palette or style brings the field a new background.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        for (const auto& item : items_)
            if (item.widget == watched)
                applyColour(item);
    return QDialog::eventFilter(watched, event);
}

void FormDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier falls through to QDialog. Plain Escape closes the form only through
    // an enabled, visible Cancel, so a form without one cannot be dismissed by Escape.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        const QPushButton* cancel = button(kCancel);
        if (cancel && cancel->isEnabled() && cancel->isVisible())
            reject();
        event->accept();   // Escape never does anything else here
        return;
    }
    QDialog::keyPressEvent(event);
}

void FormDialog::reject()
{
    finish(FormResult::Cancelled);
}

void FormDialog::finish(FormResult result)
{
    result_ = result;
    timer_.stop();
    // Completed and Skipped both accept the dialog; only Cancelled rejects it.
    done(result == FormResult::Cancelled ? QDialog::Rejected : QDialog::Accepted);
}

FormDialog::Item* FormDialog::find(const QString& name)
{
    for (auto& item : items_)
        if (item.def->name.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    return nullptr;
}

const FormDialog::Item* FormDialog::find(const QString& name) const
{
    // The const overload reuses the search of the non-const one and modifies nothing.
    return const_cast<FormDialog*>(this)->find(name);
}

QWidget* FormDialog::itemWidget(const QString& name) const
{
    // An empty name gives null without searching.
    const Item* item = name.isEmpty() ? nullptr : find(name);
    return item ? item->widget : nullptr;
}

QPushButton* FormDialog::button(const QString& name) const
{
    return qobject_cast<QPushButton*>(itemWidget(name));
}

QString FormDialog::text(const QString& name) const
{
    QWidget* w = itemWidget(name);
    // Both single-line and multi-line edits are read; any other kind, or an unknown name, gives
    // empty text.
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->toPlainText();
    return {};
}

void FormDialog::setText(const QString& name, const QString& text)
{
    QWidget* w = itemWidget(name);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(w); e && e->toPlainText() != text)
        e->setPlainText(text);
}

bool FormDialog::isChecked(const QString& name) const
{
    auto* c = qobject_cast<QCheckBox*>(itemWidget(name));
    return c && c->isChecked();
}

void FormDialog::setChecked(const QString& name, bool checked)
{
    if (auto* c = qobject_cast<QCheckBox*>(itemWidget(name)))
        c->setChecked(checked);
}

bool FormDialog::isValid(const QString& name) const
{
    const Item* item = find(name);
    return item && item->valid;
}

void FormDialog::setValid(const QString& name, bool valid)
{
    Item* item = find(name);
    // Only edits carry validity. An unchanged value returns early, so there is no needless
    // recolour or Continue update.
    if (!item || item->def->kind != ItemKind::Edit || item->valid == valid)
        return;
    item->valid = valid;
    applyColour(*item);
    updateContinue();
}

void FormDialog::setImage(const QString& name, const QImage& image)
{
    // This does nothing when the name is unknown or the item is not an image.
    if (auto* img = dynamic_cast<FormImage*>(itemWidget(name)))
        img->setImage(image);
}

void FormDialog::setInitialFocus(const QString& name)
{
    // The name is only stored and takes effect at the next run(), where an unknown or disabled
    // item falls back to the tab chain.
    initialFocus_ = name;
}

FormEntries FormDialog::entries() const
{
    FormEntries out;
    for (const auto& item : items_) {
        // Only edits and check boxes give entries, keyed by item name: edits as their text, check
        // boxes as their state.
        if (item.def->kind == ItemKind::Edit)
            out[item.def->name] = text(item.def->name);
        else if (item.def->kind == ItemKind::CheckBox)
            out[item.def->name] = isChecked(item.def->name);
    }
    return out;
}

void FormDialog::fill(const FormEntries& entries)
{
    // Names not on this form are skipped. Values go through setText and setChecked, so the handler
    // and Continue see filled values as they would see typing.
    for (const auto& [name, value] : entries) {
        const Item* item = find(name);
        if (!item)
            continue;
        if (item->def->kind == ItemKind::Edit)
            setText(name, value.toString());
        else if (item->def->kind == ItemKind::CheckBox)
            setChecked(name, value.toBool());
    }
}

// Every change goes to the handler first, since it may change a field's
// validity, and only then decides whether Continue is enabled.
void FormDialog::itemChanged(const QString& name)
{
    if (handler_)
        handler_->itemEvent(*this, name);
    updateContinue();
}

void FormDialog::updateContinue()
{
    QPushButton* cont = button(kContinue);
    if (!cont)
        return;
    const ItemDefinition* def = definition_.item(kContinue);
    // Continue starts from its stored Enabled flag. Any required edit that is empty or marked
    // invalid disables it; for example, a required address of "a@" marked invalid keeps Continue
    // off even though it is not empty.
    bool enabled = def && def->enabled;
    for (const auto& item : items_) {
        if (item.def->kind == ItemKind::Edit && !item.def->optional
            && (text(item.def->name).isEmpty() || !item.valid))
            enabled = false;
    }
    cont->setEnabled(enabled);
}

void FormDialog::applyColour(const Item& item)
{
    if (item.def->kind != ItemKind::Edit || !item.def->colored)
        return;
    // The meaning's colour, in a shade that reads on the field's background
    // under any palette (dark red on a dark grey field would not).
    // Only the text's colour is the field's own: every other role goes on
    // following the window's palette, so that a new palette brings the
    // field its new background.
    const QPalette current = item.widget->palette();
    const QColor meaning(item.valid ? kValidColour : kInvalidColour);
    QPalette own;
    bool changed = false;
    // Each colour group gets its own shade, because the field's background can differ between
    // groups.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor shade = readableShade(meaning, current.color(group, QPalette::Base));
        own.setColor(group, QPalette::Text, shade);
        changed = changed || current.color(group, QPalette::Text) != shade;
    }
    // setPalette sends the field a PaletteChange that eventFilter answers with applyColour. That
    // second call finds the same shades and does not set the palette again, which ends the loop.
    if (changed)
        item.widget->setPalette(own);
}

} // namespace vantrel::crash
