#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/boxes.h"
#include "app/fonts.h"
#include "app/main_window.h"
#include "app/port_catalogue.h"
#include "app/start_options.h"
#include "app/termination_signals.h"
#include "app/window_title.h"
#include "net/stream_port_system.h"
#include "serial/port_system.h"
#include "version.h"

namespace {

// Whether Qt has somewhere to show the window: a display in the environment,
// or a platform chosen outright. Without one, Qt aborts the program.
bool displayGiven(const StartOptions& options)
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    for (const char* argument : options.forQt) {
        for (const char* option : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argument, option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything starts a thread, so that every thread has them blocked.
    TerminationSignals::block();

    StartOptionsResult parsed = parseStartOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "thermo-rtu: %s\nTry 'thermo-rtu --help'.\n", parsed.error.c_str());
        return 2;
    }
    StartOptions& options = parsed.options;
    if (options.help) {
        std::fputs(startOptionsHelp().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("thermo-rtu %s\n", kThermoVersion);
        return 0;
    }

    if (!displayGiven(options)) {
        std::fputs("thermo-rtu: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "thermo-rtu-cli works the sensor without one\n",
                   stderr);
        return 1;
    }

    int qtArgc = static_cast<int>(options.forQt.size());
    options.forQt.push_back(nullptr);
    QApplication application(qtArgc, options.forQt.data());
    installFontStandIns();

    MessageBoxes boxes;
    SysfsPortCatalogue catalogue;
    // A port typed as rtu+tcp:// or tcp:// is a connection to a gateway.
    StreamPortSystem ports(posixPortSystem());
    MainWindow window(boxes, catalogue, ports);
    window.listPorts();
    window.presetEntries(options);
    // Log-out, Ctrl-C or kill: the port is let go as the close button does,
    // else its exclusive flag would keep everybody out while another process
    // still holds the terminal.
    TerminationSignals termination([&window] {
        window.closePort();
        QCoreApplication::quit();
    });
    clearWindowName(&window);
    window.show();
    if (options.trend)
        window.showTrend();
    if (options.recordFile) {
        // Started from the event loop: a box saying why the file takes no
        // record then runs inside it, where a signal that ends the program
        // ends the box's loop too. Before exec() the quit would be lost.
        const QString path = QString::fromLocal8Bit(options.recordFile->c_str());
        QMetaObject::invokeMethod(
            &window, [&window, path] { window.startRecord(path); }, Qt::QueuedConnection);
    }
    application.exec();
    return 0;
}
