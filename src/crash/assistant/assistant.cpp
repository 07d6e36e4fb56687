// The assistant: finds its definition, builds its forms with their handlers,
// shows them in turn over the disabled error box, and turns the entries of a
// completed run into report fields and sections.
#include "crash/assistant/assistant.h"

#include "crash/assistant/form_cache.h"
#include "crash/assistant/form_dialog.h"

#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <QWindow>

namespace vantrel::crash {

namespace {

const QString kScreenshotForm = QStringLiteral("ScrShotForm");

// Disables the error box and takes away its top-most state for as long as
// the assistant runs, so that the forms come to the front; gives both back.
bool isOnTop(const QWidget* box)
{
    if (const QWindow* window = box->windowHandle())
        return window->flags().testFlag(Qt::WindowStaysOnTopHint);
    return box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// QWidget::setWindowFlag would hide the box and show it again; the native
// window takes the change in place, and the widget is told of it so that
// both agree.
void setOnTop(QWidget* box, bool onTop)
{
    QWindow* window = box->windowHandle();
    if (!window) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        return;
    }
    window->setFlag(Qt::WindowStaysOnTopHint, onTop);
    Qt::WindowFlags flags = box->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    box->overrideWindowFlags(flags);
}

// Disables the error box and takes away its top-most state for as long as
// the assistant runs, so that the forms come to the front; gives both back.
class ErrorBoxGuard {
public:
    explicit ErrorBoxGuard(QWidget* box) : box_(box)
    {
        if (!box_)
            return;
        wasEnabled_ = box_->isEnabled();
        wasOnTop_ = isOnTop(box_);
        box_->setEnabled(false);
        if (wasOnTop_)
            setOnTop(box_, false);
    }
    ~ErrorBoxGuard()
    {
        if (!box_)
            return;
        if (wasOnTop_)
            setOnTop(box_, true);
        box_->setEnabled(wasEnabled_);
        if (box_->isVisible()) {
            box_->raise();
            box_->activateWindow();
        }
    }
    ErrorBoxGuard(const ErrorBoxGuard&) = delete;
    ErrorBoxGuard& operator=(const ErrorBoxGuard&) = delete;

private:
    QPointer<QWidget> box_;
    bool wasEnabled_ = true;
    bool wasOnTop_ = false;
};

// Adds the entries of one form left with Continue: check boxes as "yes" or
// "no" header fields, filled-in fields as header fields, or as sections of
// their own when they are multi-line and say so.
void addEntries(const FormDialog& form, AssistantResult& result)
{
    for (const auto& item : form.definition().items) {
        if (item.outputName.isEmpty())
            continue;
        const std::string name = item.outputName.toStdString();
        if (item.kind == ItemKind::CheckBox) {
            result.headerFields.emplace_back(name, form.isChecked(item.name) ? "yes" : "no");
        } else if (item.kind == ItemKind::Edit) {
            const QString text = form.text(item.name);
            if (text.isEmpty())
                continue;
            if (item.outputType == OutputType::OwnSection && item.lines > 1)
                result.sections.emplace_back(name, text.toStdString());
            else
                result.headerFields.emplace_back(name, text.toStdString());
        }
    }
}

} // namespace

std::shared_ptr<FormCache> makeFormCache()
{
    return std::make_shared<FormCache>();
}

std::optional<AssistantDefinition> findAssistant(const QString& name, const QStringList& definitions)
{
    for (const QString& definition : definitions) {
        if (definition.isEmpty())
            break;
        const QStringList fields = definition.split(u'|');
        if (fields.at(0).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        AssistantDefinition found;
        found.name = fields.at(0);
        found.title = fields.value(1);
        for (qsizetype i = 2; i < fields.size(); ++i)
            if (!fields.at(i).isEmpty())
                found.forms << fields.at(i);
        return found;
    }
    return std::nullopt;
}

AssistantResult runAssistant(const AssistantRequest& request)
{
    AssistantResult result;
    result.attachScreenshot = request.attachScreenshot;
    result.screenshot = request.screenshot;
    const auto assistant = findAssistant(request.name, request.definitions);
    if (!assistant)
        return result;

    // Load the forms that apply to this error; a form that is not stored is
    // left out rather than failing the send.
    std::vector<FormDefinition> definitions;
    for (const QString& formName : assistant->forms) {
        if (formName.compare(kScreenshotForm, Qt::CaseInsensitive) == 0 && request.screenshot.isNull())
            continue;
        if (auto def = loadFormDefinition(formName))
            definitions.push_back(std::move(*def));
    }

    QSettings userStore(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantrel"),
                        QStringLiteral("CrashReporter"));
    AssistantContext context;
    context.screenshot = request.screenshot;
    context.attachScreenshot = request.attachScreenshot;
    context.tempDir = request.tempDir;
    context.contactStore = request.contactStore ? request.contactStore : &userStore;

    // Build every form first, as each form's handler expects to be created
    // before anything is shown; then fill in what this error's cache holds.
    std::vector<std::unique_ptr<FormDialog>> forms;
    const int count = int(definitions.size());
    for (int i = 0; i < count; ++i) {
        const QString onAction = definitions[size_t(i)].onAction;
        auto form = std::make_unique<FormDialog>(std::move(definitions[size_t(i)]), assistant->title,
                                                 i + 1, count);
        form->setHandler(makeFormHandler(onAction, context));
        if (request.cache) {
            const auto cached = request.cache->forms.find(form->definition().name);
            if (cached != request.cache->forms.end())
                form->fill(cached->second);
        }
        forms.push_back(std::move(form));
    }

    bool cancelled = false;
    {
        ErrorBoxGuard guard(request.errorBox);
        for (auto& form : forms) {
            if (form->run() == FormResult::Cancelled) {
                cancelled = true;
                break;
            }
        }
    }

    for (const auto& form : forms) {
        if (form->formResult() != FormResult::Completed)
            continue;
        if (request.cache)
            request.cache->forms[form->definition().name] = form->entries();
        if (!cancelled)
            addEntries(*form, result);
    }
    result.outcome = cancelled ? AssistantResult::Outcome::Cancelled
                               : AssistantResult::Outcome::Completed;
    result.attachScreenshot = context.attachScreenshot;
    result.screenshot = context.screenshot;
    return result;
}

} // namespace vantrel::crash
