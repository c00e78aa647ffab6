#include <QApplication>

#include "app/boxes.h"
#include "app/fonts.h"
#include "app/port_catalogue.h"
#include "app/tform1.h"
#include "app/window_title.h"
#include "serial/port_system.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    installFontStandIns();

    MessageBoxes boxes;
    SysfsPortCatalogue catalogue;
    TForm1 Form1(boxes, catalogue, posixPortSystem());
    Form1.FormCreate();
    clearWindowName(&Form1);
    Form1.show();
    application.exec();
    return 0;
}
