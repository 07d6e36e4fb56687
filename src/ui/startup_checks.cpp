/*
 * Settles what happens before a window exists. answerInformationRequest() answers a lone --version
 * or --help on stdout, and displayIsNamed() checks that some display or platform is named.
 * DisplayOpening swaps Qt's message handler while the application connects: a fatal message there
 * becomes the one-line no-display message and exit code 1, and other messages are held until the
 * handler is restored. The global opening links the two. It must be set by DisplayOpening's
 * constructor before whileOpening() can run, and only one DisplayOpening may exist at a time.
 */
#include "ui/startup_checks.h"

#include "ui/application.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel::ui {

namespace {

// The name the program goes by in its messages: its file's name.
QByteArray programName(char** argv)
{
    // A null argv or argv[0] falls back to "vantrel"; "/usr/bin/vantrel" gives "vantrel".
    const QByteArray path = argv && argv[0] ? QByteArray(argv[0]) : QByteArray("vantrel");
    const qsizetype slash = path.lastIndexOf('/');
    return slash >= 0 ? path.mid(slash + 1) : path;
}

QByteArray namedDisplay()
{
    // WAYLAND_DISPLAY is asked first; the first non-empty value wins.
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

void sayNoDisplay(const QByteArray& program)
{
    const QByteArray display = namedDisplay();
    // The message tells a display that is not set apart from one that could not be opened.
    if (display.isEmpty())
        std::fprintf(stderr, "%s: cannot open the display: none is set (DISPLAY and WAYLAND_DISPLAY are empty)\n",
                     program.constData());
    else
        std::fprintf(stderr, "%s: cannot open the display \"%s\"\n", program.constData(), display.constData());
    std::fflush(stderr);
}

// A printf format with one %s, filled with the program's name.
const char* kUsage =
    "Usage: %s [INPUT [PROFILE [MORE...]]]\n"
    "Converts a video file to Windows Media (.wmv) in a small window.\n"
    "\n"
    "  INPUT      an existing file: the window is filled in and the run starts at once\n"
    "  PROFILE    0 \"256\", 1 \"384\", 2 \"768\", 3 \"Best VBR\" (read with exactly two arguments)\n"
    "  MORE       never read; with two or more arguments the window closes after \"done\"\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "vantrel-convert converts files without a window.\n";

// Qt's messages while the display is being opened, and the program's name
// for the message of a failure.
struct Opening {
    QByteArray program;
    QStringList held;
    QtMessageHandler previous = nullptr;
};
// Set only while a DisplayOpening lives; whileOpening() dereferences it unchecked.
Opening* opening = nullptr;

void whileOpening(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // The platform could not be had. exit, not abort: no program error
        // happened, and what the process set up is ended in order.
        sayNoDisplay(opening->program);
        std::exit(1);
    }
    // Lines are formatted now, with their context, and printed later in the order they came.
    opening->held << qFormatLogMessage(type, context, message);
}

} // namespace

std::optional<int> answerInformationRequest(int argc, char** argv)
{
    QStringList arguments;
    // Empty arguments are skipped, so they never count toward the single argument.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && *argv[i])
            arguments << QString::fromLocal8Bit(argv[i]);
    // An existing file named "--help" or "--version" is taken as an input, not a request.
    if (arguments.size() != 1 || QFileInfo::exists(arguments.first()))
        return std::nullopt;
    const QByteArray program = programName(argv);
    // Any other single argument gives nullopt and is left to the window.
    if (arguments.first() == QLatin1String("--version"))
        std::printf("%s %s\n", program.constData(), programVersion().toLatin1().constData());
    else if (arguments.first() == QLatin1String("--help"))
        std::printf(kUsage, program.constData());
    else
        return std::nullopt;
    std::fflush(stdout);
    return 0;
}

bool displayIsNamed(int argc, char** argv)
{
    // Only the exact word "-platform" counts as choosing a platform on the command line.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !namedDisplay().isEmpty())
        return true;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-platform") == 0)
            return true;
    sayNoDisplay(programName(argv));
    return false;
}

DisplayOpening::DisplayOpening(char** argv)
{
    // previous is filled in afterwards because qInstallMessageHandler() returns the handler it
    // replaces.
    opening = new Opening{programName(argv), {}, nullptr};
    opening->previous = qInstallMessageHandler(whileOpening);
}

DisplayOpening::~DisplayOpening()
{
    // Once the earlier handler is back, later messages go to it; the held ones are printed
    // straight to stderr.
    qInstallMessageHandler(opening->previous);
    for (const QString& line : opening->held)
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    delete opening;
    opening = nullptr;
}

} // namespace vantrel::ui
