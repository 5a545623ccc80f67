// SPDX-License-Identifier: MIT
// The window program: starts the socket layer, then shows the main window until it is closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>

#include "app/core/FetchWrap1.h"
#include "app/window/HopWindow.h"
#include "app/window/Unit1.h"
#include "app/window/Unit1_startup.h"
#include "app/settings/proxyconfig.h"
#include "app/core/version.h"
#include "socket/blocksocket_module.h"

namespace {
// Saves a picture of Widget as a PNG file; false, with a line on stderr, when it cannot.
bool SavePicture(QWidget& Widget, const QString& File) {
    if (Widget.grab().save(File, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", File.toLocal8Bit().constData());
    return false;
}

const char* const kUsage =
    "usage: hopcheck [Qt options]\n"
    "       hopcheck --screenshot FILE | --screenshot-hops FILE URL\n"
    "       hopcheck --help | --version\n"
    "\n"
    "Opens the hopcheck window: type a URL and press Get Headers (eg.1), Get Headers (eg.2)\n"
    "or Get HTML. hopcheck-cli runs the same commands in a terminal.\n"
    "\n"
    "  --screenshot FILE            show the window, save a picture of it (PNG) and exit\n"
    "  --screenshot-hops FILE URL   run Get Headers (eg.1) on URL and save a picture of\n"
    "                               its hop window\n"
    "  --help                       this text\n"
    "  --version                    the version and the TLS library found\n";

// The toolkit's messages while the application object starts: held back, so that a start
// that fails before the window system is up (no display, no platform plug-in) ends with one
// line and status 1, where the toolkit would abort.
QStringList& StartWarnings() {
    static QStringList warnings;
    return warnings;
}

bool Set(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr && *value != '\0';
}

void StartMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
    if (Type != QtFatalMsg) {
        StartWarnings().append(Message);
        return;
    }
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM"))
        std::fputs("hopcheck: no display to open the window on (DISPLAY is not set); "
                   "hopcheck-cli runs the same commands in a terminal\n", stderr);
    else  // the first thing the toolkit said names the cause ("could not connect to display :9")
        std::fprintf(stderr, "hopcheck: cannot open the window: %s\n",
                     (StartWarnings().isEmpty() ? Message : StartWarnings().front())
                         .trimmed().section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    // "--help" and "--version" are answered without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(hopcheck::VersionReport("hopcheck").c_str(), stdout);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The application object comes first, so that a failed start can be shown in a message
    // box; the bindings start before any window exists and end after the last one is gone.
    const QtMessageHandler previous = qInstallMessageHandler(StartMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& warning : StartWarnings()) std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
    QApplication::setApplicationName(QStringLiteral("hopcheck"));
    QApplication::setApplicationVersion(QString::fromLatin1(hopcheck::HopcheckVersion));
    QApplication::setDesktopFileName(QStringLiteral("hopcheck"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("hopcheck")));
    std::optional<hopcheck::TSocketModuleScope> modules;
    if (!hopcheck::StartWindowModules([&modules]() { modules.emplace(); }))
        return 1;

    // The proxies of the environment, as the command-line twin reads them. A setting that
    // cannot be used stops the program rather than letting requests go out directly.
    auto settings = std::make_shared<hopcheck::TRunSettings>();
    const std::string proxyError = settings->Proxies.LoadEnvironment(hopcheck::ProcessEnvironment);
    if (!proxyError.empty()) {
        std::fprintf(stderr, "hopcheck: %s\n", proxyError.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("hopcheck"),
                              QStringLiteral("The proxy setting cannot be used:\n") + QString::fromStdString(proxyError));
        return 64;
    }
    hopcheck::TForm1 form;
    form.SetRunSettings(std::move(settings));

    // "--screenshot FILE": show the window, save a picture of it as PNG and end.
    const QStringList args = QApplication::arguments();
    const qsizetype shot = args.indexOf(QStringLiteral("--screenshot"));
    if (shot > 0) {
        if (shot + 1 >= args.size()) {
            std::fprintf(stderr, "usage: hopcheck [--screenshot FILE]\n");
            return 64;
        }
        form.show();
        QApplication::processEvents();
        return SavePicture(form, args.at(shot + 1)) ? 0 : 1;
    }

    // "--screenshot-hops FILE URL": runs Get Headers (eg.1) on URL, opens the hop window on
    // its records and saves a picture of that window as PNG.
    const qsizetype hopsShot = args.indexOf(QStringLiteral("--screenshot-hops"));
    if (hopsShot > 0) {
        if (hopsShot + 2 >= args.size()) {
            std::fprintf(stderr, "usage: hopcheck [--screenshot-hops FILE URL]\n");
            return 64;
        }
        form.show();
        form.Edit1->setText(args.at(hopsShot + 2));
        form.btnGetHeaders1->click();
        // The command runs on the worker thread; its records come when it has ended.
        QElapsedTimer waited;
        waited.start();
        while (form.Busy() && waited.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        form.ShowHopWindow();
        // Wide enough for every column, with the last hop (where the chain ended) selected.
        form.HopWindow()->resize(2080, 480);
        form.HopWindow()->SelectHop(static_cast<int>(form.LastHops().size()) - 1);
        QApplication::processEvents();
        if (!SavePicture(*form.HopWindow(), args.at(hopsShot + 1))) return 1;
        return form.LastHops().empty() ? 1 : 0;
    }

    form.show();
    const int status = app.exec();
    return status;
}
