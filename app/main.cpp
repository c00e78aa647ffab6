#include <QApplication>

#include "app/boxes.h"
#include "app/fonts.h"
#include "app/port_catalogue.h"
#include "app/main_window.h"
#include "app/window_title.h"
#include "serial/port_system.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    installFontStandIns();

    MessageBoxes boxes;
    SysfsPortCatalogue catalogue;
    MainWindow window(boxes, catalogue, posixPortSystem());
    window.listPorts();
    clearWindowName(&window);
    window.show();
    application.exec();
    return 0;
}
