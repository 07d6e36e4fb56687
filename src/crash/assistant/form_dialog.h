// The form engine: one stored form shown as a modal dialog. The heading row
// holds the form's message and the assistant's step numbers, then come the
// items from top to bottom, then the button row (Skip left; Continue and
// Cancel right). Continue is enabled only while every required field holds
// text and is valid. GUI thread only.
#pragma once

#include "crash/assistant/form_definition.h"
#include "crash/assistant/form_handler.h"

#include <QDialog>
#include <QTimer>
#include <QVariant>

#include <map>
#include <memory>
#include <vector>

class QPushButton;

namespace vantrel::crash {

// Item entries by item name: a field's text (QString) or a check box's state
// (bool). What the form cache keeps of a form.
using FormEntries = std::map<QString, QVariant>;

class FormDialog : public QDialog {
public:
    // The colours of a coloured field's text on a light field; on a dark one
    // the same hues in a lighter shade.
    static constexpr QRgb kValidColour = qRgb(0, 128, 0);
    static constexpr QRgb kInvalidColour = qRgb(128, 0, 0);

    // Builds the dialog for `definition` as step `step` (1-based) of
    // `stepCount`, captioned `title`. No handler is bound yet.
    FormDialog(FormDefinition definition, const QString& title, int step, int stepCount,
               QWidget* parent = nullptr);
    ~FormDialog() override;

    const FormDefinition& definition() const { return definition_; }
    int step() const { return step_; }
    int stepCount() const { return stepCount_; }

    // Binds the handler and sends it the form-created event.
    void setHandler(std::unique_ptr<FormHandler> handler);

    // Shows the form modally, centred on the screen, until a button, Escape
    // or closing the window ends it; then sends the handler form-closed.
    FormResult run();
    FormResult formResult() const { return result_; }

    // Item access by name (case ignored). Unknown names or kinds read as
    // empty/false and are ignored on writes.
    QWidget* itemWidget(const QString& name) const;
    QPushButton* button(const QString& name) const;
    QString text(const QString& name) const;
    void setText(const QString& name, const QString& text);
    bool isChecked(const QString& name) const;
    void setChecked(const QString& name, bool checked);
    bool isValid(const QString& name) const;
    void setValid(const QString& name, bool valid);
    void setImage(const QString& name, const QImage& image);

    // The item that takes the focus when the form is shown (starts as the
    // form's `ActiveControl`).
    void setInitialFocus(const QString& name);

    // Fields' texts and check boxes' states, and filling them in again.
    FormEntries entries() const;
    void fill(const FormEntries& entries);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    void reject() override;   // Escape (while Cancel is enabled) and closing the window

private:
    struct Item {
        const ItemDefinition* def;
        QWidget* widget;
        bool valid;
    };
    Item* find(const QString& name);
    const Item* find(const QString& name) const;

    QWidget* createItem(const ItemDefinition& def);
    void buildLayout();
    void labelItems();
    void itemChanged(const QString& name);
    void updateContinue();
    void applyColour(const Item& item);
    void finish(FormResult result);

    FormDefinition definition_;
    int step_;
    int stepCount_;
    std::vector<Item> items_;
    std::vector<QWidget*> tabChain_;   // items top to bottom, then Skip, Continue, Cancel
    std::unique_ptr<FormHandler> handler_;
    FormResult result_ = FormResult::Cancelled;
    QString initialFocus_;
    QTimer timer_{this};   // a child, so that observers can find its ticks
};

} // namespace vantrel::crash
