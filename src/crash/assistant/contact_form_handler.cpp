/*
 * Remembers the contact form's name and address across runs in the context's contact store.
 * formCreated fills both fields from stored values and ticks the remember box. itemEvent marks the
 * address valid or invalid as it changes. formClosed, on Continue only, writes both values or
 * removes both. formCreated and formClosed dereference context_.contactStore, so it must be set
 * before the form is built.
 */
#include "crash/assistant/contact_form_handler.h"

#include "crash/assistant/form_dialog.h"
#include "crash/assistant/mail_address.h"

#include <QPushButton>
#include <QSettings>

namespace vantrel::crash {

const QString ContactFormHandler::kNameKey = QStringLiteral("ContactForm/RememberName");
const QString ContactFormHandler::kEmailKey = QStringLiteral("ContactForm/RememberEmail");

namespace {

const QString kNameEdit = QStringLiteral("NameEdit");
const QString kEmailEdit = QStringLiteral("EmailEdit");
const QString kMemCheck = QStringLiteral("MemCheck");

// A stored value that is missing or not a single text counts as absent.
std::optional<QString> readValue(const QSettings& store, const QString& key)
{
    const QVariant v = store.value(key);
    const int type = v.typeId();
    // A value stored as bytes is read as text too; a number, list or missing key counts as absent.
    if (type != QMetaType::QString && type != QMetaType::QByteArray)
        return std::nullopt;
    return v.toString();
}

} // namespace

void ContactFormHandler::formCreated(FormDialog& form)
{
    const auto name = readValue(*context_.contactStore, kNameKey);
    const auto email = readValue(*context_.contactStore, kEmailKey);
    // One stored value is enough to fill the form: the other field is then set to empty and the
    // box is still ticked.
    if (!name && !email)
        return;
    form.setText(kNameEdit, name.value_or(QString()));
    form.setText(kEmailEdit, email.value_or(QString()));
    form.setChecked(kMemCheck, true);
    // The setText calls above already went through the form's change handling, so Continue's state
    // here reflects the filled values; a disabled Continue leaves the form's own initial focus.
    if (QPushButton* cont = form.button(QStringLiteral("ContinueBtn")); cont && cont->isEnabled())
        form.setInitialFocus(cont->objectName());
}

void ContactFormHandler::itemEvent(FormDialog& form, const QString& item)
{
    if (item.compare(kEmailEdit, Qt::CaseInsensitive) == 0)
        form.setValid(kEmailEdit, isValidMailAddress(form.text(kEmailEdit)));
}

void ContactFormHandler::formClosed(FormDialog& form, FormResult result)
{
    if (result != FormResult::Completed)
        return;
    QSettings& store = *context_.contactStore;
    // An unticked box on Continue erases values remembered by an earlier run.
    if (form.isChecked(kMemCheck)) {
        store.setValue(kNameKey, form.text(kNameEdit));
        store.setValue(kEmailKey, form.text(kEmailEdit));
    } else {
        store.remove(kNameKey);
        store.remove(kEmailKey);
    }
    store.sync();   // failures are not reported: the send goes on regardless
}

} // namespace vantrel::crash
