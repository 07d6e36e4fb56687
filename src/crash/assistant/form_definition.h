// A form as stored with the program: its settings and its items, top to
// bottom. Plain data, read once when an assistant is built.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vantrel::crash {

enum class ItemKind { Button, Label, Edit, CheckBox, Image };
enum class OutputType { Header, OwnSection };

// One item. Which fields mean something depends on the kind; the others keep
// their defaults.
struct ItemDefinition {
    QString name;
    ItemKind kind = ItemKind::Label;
    QString caption;            // button, label, check box
    bool enabled = true;
    bool visible = true;        // button
    bool noOwnerDraw = false;   // button
    int spacing = 0;            // extra space above the item, in pixels
    // Edit
    bool colored = false;
    int lines = 1;
    bool optional = true;
    QString outputName;         // also check box; empty: not reported
    OutputType outputType = OutputType::Header;
    QString text;
    bool valid = true;
    // Check box
    bool checked = false;
    // Image
    bool border = false;
    bool clickable = false;
    QString file;               // empty: supplied at run time
    int width = 0;              // 0: sized by the form engine
    int height = 0;
};

struct FormDefinition {
    QString name;               // "ContactForm"
    QString className;          // "TCRContactForm"
    QString message;
    int minWidth = 0;
    QString onAction;           // handler name; empty for none
    int timer = 0;              // milliseconds; 0 for none
    QString activeControl;
    std::vector<ItemDefinition> items;

    const ItemDefinition* item(const QString& itemName) const;
};

// Parses one stored form. Returns nothing when the text is not a form
// (malformed JSON, no object name, an item of unknown kind); the reason goes
// to *error when given.
std::optional<FormDefinition> parseFormDefinition(const QByteArray& json, QString* error = nullptr);

// Loads the form `formName` from the program's resources, where it is kept as
// "TCR" followed by the name in capitals. Nothing when it is missing or bad.
std::optional<FormDefinition> loadFormDefinition(const QString& formName);

} // namespace vantrel::crash
