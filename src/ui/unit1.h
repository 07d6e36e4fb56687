// Unit1: the converter's one window, TForm1, and its handlers.
//
// The window holds the whole form state (input path in Edit1, output path in
// Edit2, the profile choice in RadioButton1..4, a run in progress as a
// disabled Button3) and the components that do the work: the graph
// FilterGraph1 with its writer ASFWriter1, the track bar DSTrackBar1 bound to
// the graph, and the two file dialogs. Every component carries its name as
// member name and as objectName, and FindComponent finds it by that name.
//
// Threads: GUI thread only. The graph's worker threads reach the window
// through one queued call that fetches the graph's events.
#pragma once

#include "media/asf_writer.h"
#include "media/filter_graph.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantrel::ui {

class TDSTrackBar;
class TOpenDialog;
class TSaveDialog;

// A component without a place in the window (the graph, the writer): a named
// object of the window that owns the engine's object.
template <class T>
class NonVisualComponent : public QObject {
public:
    NonVisualComponent(QObject* owner, const char* name) : QObject(owner) { setObjectName(QLatin1String(name)); }
    T component;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its layout and makes the graph active; does
    // not run FormCreate (see Create).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Ends the creation: runs FormCreate, handing an exception that escapes
    // it to the road of unhandled exceptions, as the window's creation does.
    void Create();

    // The owned component named `name` (ASCII case ignored), the first in
    // creation order; null when none has that name.
    QObject* FindComponent(const QString& name) const;

    // The exit code the program ends with: 3 when the program was started
    // as a batch (two or more arguments, so that it closes by itself) and
    // the run from the command line failed, so that scripts see it;
    // otherwise 0, whatever happened in the window.
    int ExitCode() const;

    // Components, in the order of the window's fields.
    media::TFilterGraph* FilterGraph1 = nullptr;
    media::TASFWriter* ASFWriter1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    TDSTrackBar* DSTrackBar1 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QLabel* Label3 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;

    // Handlers.
    void Button3Click(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);
    void FilterGraph1GraphComplete(media::TFilterGraph* sender, media::HRESULT result, void* renderer);
    void FormCreate(QObject* sender);
    // A run that ends part way (error abort) is reported, not left hanging.
    void FilterGraph1DSEvent(media::TFilterGraph* sender, const media::GraphEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A file dropped on the window is taken as Load takes a chosen one.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void loadLayout();
    void scaleLayout();
    void wireEvents();
    template <class W>
    W* addControl(const char* name);
    void runEnded(bool completed);
    void loadInput(const QString& path);
    void showDefaultButton(QWidget* focus);
    void refuseOutputOverInput(const QString& input, const QString& output) const;

    std::vector<QObject*> components_;   // in creation order
    NonVisualComponent<media::TFilterGraph>* graphComponent_ = nullptr;
    NonVisualComponent<media::TASFWriter>* writerComponent_ = nullptr;

    bool runUnderWay_ = false;       // between a successful start and its end
    bool batchRunCurrent_ = false;   // the run under way came from the command line
    bool batchRunFailed_ = false;
};

// The application's main window, once created.
extern TForm1* Form1;

} // namespace vantrel::ui
