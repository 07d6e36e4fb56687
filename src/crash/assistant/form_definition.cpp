/*
 * Turns a form's stored JSON into a FormDefinition. The root's "object" and "class" name the form,
 * its "properties" hold the form settings, and its "items" array holds one object per item with
 * its own "object", "class" and "properties". Parsing is all or nothing: an item without a name,
 * of an unknown class, or repeating an earlier name rejects the whole form. loadFormDefinition
 * reads the form from the program's resources and logs why a form is dropped.
 */
#include "crash/assistant/form_definition.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

namespace vantrel::crash {

namespace {

struct KindName { const char* name; ItemKind kind; };
// Class names must match exactly, case included.
constexpr KindName kKinds[] = {
    {"FormButton", ItemKind::Button},     {"FormLabel", ItemKind::Label},
    {"FormEdit", ItemKind::Edit},         {"FormCheckBox", ItemKind::CheckBox},
    {"FormImage", ItemKind::Image},
};

std::optional<ItemKind> kindFromName(const QString& name)
{
    for (const auto& k : kKinds)
        if (name == QLatin1String(k.name))
            return k.kind;
    return std::nullopt;
}

// Reads the settings of one item; absent settings keep the defaults.
ItemDefinition readItem(const QString& name, ItemKind kind, const QJsonObject& p)
{
    ItemDefinition item;
    item.name = name;
    item.kind = kind;
    item.caption = p.value("Caption").toString();
    item.enabled = p.value("Enabled").toBool(true);
    item.visible = p.value("Visible").toBool(true);
    item.noOwnerDraw = p.value("NoOwnerDraw").toBool(false);
    item.spacing = p.value("Spacing").toInt(0);
    item.colored = p.value("Colored").toBool(false);
    // A count below one is raised to one, so 0 or -3 becomes a single line; negative widths and
    // heights below become 0.
    item.lines = std::max(1, p.value("Lines").toInt(1));
    item.optional = p.value("Optional").toBool(true);
    item.outputName = p.value("OutputName").toString();
    // Any value other than exactly "otOwnSection", including an absent one, gives Header.
    item.outputType = p.value("OutputType").toString() == QLatin1String("otOwnSection")
                          ? OutputType::OwnSection : OutputType::Header;
    item.text = p.value("Text").toString();
    item.valid = p.value("Valid").toBool(true);
    item.checked = p.value("Checked").toBool(false);
    item.border = p.value("Border").toBool(false);
    item.clickable = p.value("Clickable").toBool(false);
    item.file = p.value("File").toString();
    item.width = std::max(0, p.value("Width").toInt(0));
    item.height = std::max(0, p.value("Height").toInt(0));
    return item;
}

} // namespace

const ItemDefinition* FormDefinition::item(const QString& itemName) const
{
    // Case is ignored and the first match wins. The pointer points into items, so it is valid only
    // until items grows.
    for (const auto& i : items)
        if (i.name.compare(itemName, Qt::CaseInsensitive) == 0)
            return &i;
    return nullptr;
}

std::optional<FormDefinition> parseFormDefinition(const QByteArray& json, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<FormDefinition> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Both malformed text and well-formed JSON whose root is not an object are rejected here.
    if (!doc.isObject())
        return fail(parseError.errorString());
    const QJsonObject root = doc.object();

    FormDefinition form;
    form.name = root.value("object").toString();
    form.className = root.value("class").toString();
    if (form.name.isEmpty())
        return fail(QStringLiteral("the form has no name"));
    const QJsonObject p = root.value("properties").toObject();
    form.message = p.value("Message").toString();
    form.minWidth = std::max(0, p.value("MinWidth").toInt(0));
    form.onAction = p.value("OnAction").toString();
    form.timer = std::max(0, p.value("Timer").toInt(0));
    form.activeControl = p.value("ActiveControl").toString();

    // A missing or non-array "items" gives no items, and such a form is still accepted.
    for (const QJsonValue& v : root.value("items").toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value("object").toString();
        const QString kindName = o.value("class").toString();
        const auto kind = kindFromName(kindName);
        if (name.isEmpty() || !kind)
            return fail(QStringLiteral("item \"%1\" of unknown kind \"%2\"").arg(name, kindName));
        // The check runs against the items read so far and ignores case, so "NameEdit" after
        // "nameedit" fails.
        if (form.item(name))
            return fail(QStringLiteral("item \"%1\" appears twice").arg(name));
        form.items.push_back(readItem(name, *kind, o.value("properties").toObject()));
    }
    return form;
}

std::optional<FormDefinition> loadFormDefinition(const QString& formName)
{
    // For example, "ContactForm" is looked up as ":/crash-reporting/forms/TCRCONTACTFORM".
    QFile file(QStringLiteral(":/crash-reporting/forms/TCR") + formName.toUpper());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("assistant: no stored form \"%s\"", qPrintable(formName));
        return std::nullopt;
    }
    QString error;
    auto form = parseFormDefinition(file.readAll(), &error);
    if (!form)
        qWarning("assistant: form \"%s\" unreadable: %s", qPrintable(formName), qPrintable(error));
    return form;
}

} // namespace vantrel::crash
