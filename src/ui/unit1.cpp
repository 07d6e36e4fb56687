#include "ui/unit1.h"

#include "base/exception.h"
#include "media/errors.h"
#include "media/output_file.h"
#include "media/profiles.h"
#include "ui/command_line.h"
#include "ui/default_output_path.h"
#include "ui/ds_track_bar.h"
#include "ui/file_dialogs.h"
#include "ui/handler_guard.h"
#include "ui/path_edit.h"
#include "ui/run_messages.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>


#include <array>

namespace vantrel::ui {

using media::HRESULT;
using media::TFilterGraph;

TForm1* Form1 = nullptr;

namespace {

// The window's layout, designed for 96 pixels per inch and a text height of
// 13 pixels, in the order the controls are created (labels first, so that
// they lie beneath the controls they touch). '&' marks each text's access
// key, which is shown underlined: Alt+L is Load, Alt+A the input path.
struct ControlRow {
    const char* name;
    const char* text;
    int left, top, width, height;
};

constexpr std::array<ControlRow, 13> kLayout{{
    {"Label1", "&AVI", 8, 13, 17, 13},
    {"Label2", "&WMV", 8, 37, 27, 13},
    {"Label3", "Compression (KB/S):", 8, 96, 98, 13},
    {"Edit1", "", 40, 8, 169, 21},
    {"Edit2", "", 40, 32, 169, 21},
    {"Button1", "&Load", 216, 8, 75, 25},
    {"Button2", "&Save", 216, 32, 75, 25},
    {"Button3", "&Convert", 216, 56, 75, 25},
    {"DSTrackBar1", "", 0, 56, 217, 33},
    {"RadioButton1", "&256", 104, 96, 41, 17},
    {"RadioButton2", "&384", 144, 96, 41, 17},
    {"RadioButton3", "&768", 184, 96, 41, 17},
    {"RadioButton4", "&Best VBR", 224, 96, 73, 17},
}};

constexpr int kClientWidth = 295;
constexpr int kClientHeight = 119;
constexpr int kDesignTextHeight = 13;
constexpr int kDesignPixelsPerInch = 96;
constexpr int kDesignFontHeight = 11;   // 8 points at 96 pixels per inch

constexpr int kLeft = 192;
constexpr int kTop = 114;

// a * b / c, rounded half away from zero.
int mulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

const ControlRow& row(const char* name)
{
    for (const auto& r : kLayout)
        if (qstrcmp(r.name, name) == 0)
            return r;
    Q_UNREACHABLE();
}

// The one existence test of an input: an entry of the file system that is
// not a folder.
bool isExistingFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

// Paths go to the engine as the file system spells them.
std::string toEngine(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

template <class W>
W* TForm1::addControl(const char* name)
{
    auto* w = new W(this);
    w->setObjectName(QLatin1String(name));
    const ControlRow& r = row(name);
    if constexpr (std::is_base_of_v<QLabel, W> || std::is_base_of_v<QAbstractButton, W>)
        w->setText(QString::fromLatin1(r.text));
    w->setGeometry(r.left, r.top, r.width, r.height);
    components_.push_back(w);
    return w;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    loadLayout();
    scaleLayout();
    wireEvents();
    // AutoCreate: the graph is active from the moment the window is loaded.
    FilterGraph1->setActive(true);
}

TForm1::~TForm1()
{
    // No event may be queued for a window that is going away; the writer
    // leaves the graph before the graph goes.
    FilterGraph1->setNotify(nullptr);
    FilterGraph1->OnGraphComplete = nullptr;
    FilterGraph1->OnDSEvent = nullptr;
    DSTrackBar1->setFilterGraph(nullptr);
    delete writerComponent_;
    delete graphComponent_;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::loadLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantrel - by Zarnel"));
    // A fixed window whose caption offers only the close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // The layout was drawn for a narrow 8-point font; where that one is
    // missing, a condensed sans keeps the labels' texts inside their widths.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(mulDiv(kDesignFontHeight, logicalDpiY(), kDesignPixelsPerInch));
    // Even the condensed face sets "Compression (KB/S):" some 5 pixels wider
    // than the design font, and the radio button beside it would cover the
    // colon: its letters sit a little closer.
    if (QFontInfo(font).family() != QLatin1String("MS Sans Serif"))
        font.setLetterSpacing(QFont::PercentageSpacing, 92);
    setFont(font);

    Label1 = addControl<QLabel>("Label1");
    Label2 = addControl<QLabel>("Label2");
    Label3 = addControl<QLabel>("Label3");
    Edit1 = addControl<TPathEdit>("Edit1");
    Edit2 = addControl<TPathEdit>("Edit2");
    Button1 = addControl<QPushButton>("Button1");
    Button2 = addControl<QPushButton>("Button2");
    Button3 = addControl<QPushButton>("Button3");
    DSTrackBar1 = addControl<TDSTrackBar>("DSTrackBar1");
    RadioButton1 = addControl<QRadioButton>("RadioButton1");
    RadioButton2 = addControl<QRadioButton>("RadioButton2");
    RadioButton3 = addControl<QRadioButton>("RadioButton3");
    RadioButton4 = addControl<QRadioButton>("RadioButton4");

    graphComponent_ = new NonVisualComponent<TFilterGraph>(this, "FilterGraph1");
    FilterGraph1 = &graphComponent_->component;
    FilterGraph1->AutoCreate = true;
    FilterGraph1->GraphEdit = false;
    FilterGraph1->LinearVolume = true;
    writerComponent_ = new NonVisualComponent<media::TASFWriter>(this, "ASFWriter1");
    ASFWriter1 = &writerComponent_->component;
    ASFWriter1->setFilterGraph(FilterGraph1);
    ASFWriter1->setProfile(media::wmp_V80_BESTVBRVideo);
    ASFWriter1->Port = 0;
    ASFWriter1->MaxUsers = 0;
    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    components_.insert(components_.end(), {graphComponent_, writerComponent_, OpenDialog1, SaveDialog1});

    Edit1->setReadOnly(true);
    Edit2->setReadOnly(true);
    // Each path is named by its label, for the access key and for screen
    // readers; the bar has no label of its own.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    DSTrackBar1->setAccessibleName(QStringLiteral("Position"));
    // Files are dropped on the window as a whole, the edits included.
    setAcceptDrops(true);
    Edit1->setAcceptDrops(false);
    Edit2->setAcceptDrops(false);
    Button3->setDefault(true);
    // The window alone decides what Enter clicks (keyPressEvent): a push
    // button drawn as the default would otherwise click itself, modifiers
    // or not.
    for (QPushButton* button : {Button1, Button2, Button3})
        button->installEventFilter(this);
    RadioButton1->setChecked(true);
    DSTrackBar1->setFilterGraph(FilterGraph1);

    // Only the checked radio button is reached by Tab; arrows move within
    // the group.
    for (QRadioButton* radio : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
        const auto tabStop = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        tabStop(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, tabStop);
    }
    QWidget* tabOrder[] = {Edit1, Edit2, Button1, Button2, Button3, DSTrackBar1,
                           RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TForm1::scaleLayout()
{
    // The layout follows the text: when the font is taller or shorter than
    // the design's 13 pixels, every rectangle and the client area scale
    // with it.
    const int textHeight = QFontMetrics(font()).height();
    const auto scale = [textHeight](int v) { return mulDiv(v, textHeight, kDesignTextHeight); };
    if (textHeight != kDesignTextHeight) {
        for (QObject* c : components_) {
            if (auto* w = qobject_cast<QWidget*>(c)) {
                const QRect g = w->geometry();
                w->setGeometry(scale(g.left()), scale(g.top()), scale(g.width()), scale(g.height()));
            }
        }
    }
    setFixedSize(scale(kClientWidth), scale(kClientHeight));
    move(kLeft, kTop);
}

void TForm1::wireEvents()
{
    const auto wire = [this](QPushButton* button, const char* where, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this, [this, button, where, handler] {
            guardedCall(where, [&] { (this->*handler)(button); });
        });
    };
    wire(Button1, "Button1Click", &TForm1::Button1Click);
    wire(Button2, "Button2Click", &TForm1::Button2Click);
    wire(Button3, "Button3Click", &TForm1::Button3Click);

    FilterGraph1->OnGraphComplete = [this](TFilterGraph* sender, HRESULT result, void* renderer) {
        FilterGraph1GraphComplete(sender, result, renderer);
    };
    FilterGraph1->OnDSEvent = [this](TFilterGraph* sender, const media::GraphEvent& event) {
        FilterGraph1DSEvent(sender, event);
    };
    FilterGraph1->OnEventException = [](std::exception_ptr e) {
        handleUnhandledException(e, "FilterGraph1");
    };
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { showDefaultButton(now); });

    // The graph's threads only ask for a visit; its events are fetched here,
    // on the GUI thread, also while a box runs its own loop.
    FilterGraph1->setNotify([this] {
        QMetaObject::invokeMethod(this, [this] { FilterGraph1->handleEvents(); }, Qt::QueuedConnection);
    });
}

void TForm1::Create()
{
    guardedCall("Form1", [this] { FormCreate(this); });
}

int TForm1::ExitCode() const
{
    return paramCount() > 1 && batchRunFailed_ ? 3 : 0;
}

QObject* TForm1::FindComponent(const QString& name) const
{
    for (QObject* c : components_)
        if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Convert is the default button: Enter clicks it from any control but
    // Load and Save, which take Enter for themselves. Escape does nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == Button1 || focus == Button2)
            static_cast<QPushButton*>(focus)->click();
        else if (Button3->isEnabled())
            Button3->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showDefaultButton(QWidget* focus)
{
    // Enter clicks Load or Save while it has the focus, and Convert from
    // everywhere else: only the button that Enter would click is drawn as
    // the default one.
    if (focus && focus->window() != this)
        return;   // a dialog or box has the focus: the window keeps its look
    const bool loadOrSave = focus == Button1 || focus == Button2;
    Button1->setDefault(focus == Button1);
    Button2->setDefault(focus == Button2);
    Button3->setDefault(!loadOrSave);
}

// ---------------------------------------------------------------- Load, Save

void TForm1::Button1Click(QObject*)
{
    if (OpenDialog1->Execute())
        loadInput(OpenDialog1->FileName);
    else
        Edit1->clear();
}

void TForm1::loadInput(const QString& path)
{
    Edit1->setText(path);
    Edit2->setText(defaultOutputPath(Edit1->text()));
}

namespace {

// The first local file (not a folder) among dropped items; empty when none.
QString droppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        const QString path = url.toLocalFile();
        if (isExistingFile(path))
            return path;
    }
    return {};
}

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        return;   // ignored: the pointer shows that nothing can be dropped
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // As if chosen in the open dialog, which then starts with it next time.
    OpenDialog1->FileName = path;
    loadInput(path);
}

void TForm1::Button2Click(QObject*)
{
    if (SaveDialog1->Execute())
        Edit2->setText(SaveDialog1->FileName);
    else
        Edit2->clear();
}

// ------------------------------------------------------------------ the run

void TForm1::refuseOutputOverInput(const QString& input, const QString& output) const
{
    // Writing over the file being read would destroy it (the same entry of
    // the file system, whatever the spelling or links), and a device node,
    // FIFO or socket is never replaced by a file: refused before anything
    // starts, by the engine's own rule. Other troubles of the output (a
    // missing folder) are the render's to report.
    const media::Failure f =
        media::checkOutputPath(QFile::encodeName(input).toStdString(), QFile::encodeName(output).toStdString());
    if (f.code == media::E_VT_SAME_FILE || f.code == media::E_VT_NOT_A_FILE)
        throw Exception(f.text + ". Choose another output file with Save.");
}

void TForm1::Button3Click(QObject*)
{
    const QString input = Edit1->text();
    if (!isExistingFile(input))
        throw Exception(QStringLiteral("File %1 does not exist.").arg(input).toStdString());
    refuseOutputOverInput(input, Edit2->text());

    Button3->setEnabled(false);
    // A run that does not get started leaves Convert usable again, whatever
    // the answer in the error boxes was.
    struct EnableUnlessStarted {
        TForm1* form;
        ~EnableUnlessStarted()
        {
            if (!form->runUnderWay_)
                form->Button3->setEnabled(true);
        }
    } enableUnlessStarted{this};

    const std::array<QRadioButton*, 4> choices{RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i]->isChecked())
            ASFWriter1->setProfile(media::profileTable()[i].id);

    if (!FilterGraph1->Active())
        FilterGraph1->setActive(true);
    ASFWriter1->setFileName(toEngine(Edit2->text()));

    try {
        FilterGraph1->RenderFile(toEngine(Edit1->text()));
    } catch (...) {
        if (askToReportRunError(this, RunErrorKind::Render,
                                QString::fromStdString(exceptionMessage(std::current_exception()))))
            throw;
    }

    try {
        if (!FilterGraph1->Play())
            throw EAssertionFailed(assertionMessage(__FILE__, __LINE__));
        runUnderWay_ = true;
    } catch (...) {
        if (askToReportRunError(this, RunErrorKind::Convert,
                                QString::fromStdString(exceptionMessage(std::current_exception()))))
            throw;
    }
}

void TForm1::runEnded(bool completed)
{
    runUnderWay_ = false;
    Button3->setEnabled(true);
    if (batchRunCurrent_ && !completed)
        batchRunFailed_ = true;
    batchRunCurrent_ = false;
}

void TForm1::FilterGraph1GraphComplete(TFilterGraph*, HRESULT result, void*)
{
    if (!runUnderWay_)
        return;   // the run was reported as failed already
    if (media::failed(result)) {
        // An end without a complete output is a failure, never "done".
        runEnded(false);
        if (askToReportRunError(this, RunErrorKind::Convert,
                                QString::fromStdString(media::EDirectShowException(result).message())))
            throw media::EDirectShowException(result);
        return;
    }
    runEnded(true);
    QApplication::beep();
    showMessage(this, QStringLiteral("done"));
    if (paramCount() > 1)
        close();
}

void TForm1::FilterGraph1DSEvent(TFilterGraph*, const media::GraphEvent& event)
{
    if (event.code != media::EC_ERRORABORT || !runUnderWay_)
        return;
    // The run stopped part way: say why, and let the user convert again.
    runEnded(false);
    const media::EDirectShowException error(static_cast<HRESULT>(event.param1), event.text);
    if (askToReportRunError(this, RunErrorKind::Convert, QString::fromStdString(error.message())))
        throw error;
}

// ---------------------------------------------------------------- start-up

void TForm1::FormCreate(QObject*)
{
    if (paramCount() <= 0)
        return;
    if (!isExistingFile(paramStr(1)))
        return;
    loadInput(paramStr(1));
    if (paramCount() == 2) {
        const qint64 index = strToIntDef(paramStr(2), -1);
        const QString name = QStringLiteral("RadioButton") + QString::number(index + 1);
        if (auto* radio = qobject_cast<QRadioButton*>(FindComponent(name)))
            radio->setChecked(true);
    }
    Button3->click();
    // The run from the command line decides the exit code: started, it is
    // judged when it ends; not started, it failed.
    if (runUnderWay_)
        batchRunCurrent_ = true;
    else
        batchRunFailed_ = true;
}

} // namespace vantrel::ui
