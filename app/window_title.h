#pragma once

class QWidget;

// Makes the window's name empty for the window manager. Under X11, Qt puts
// the application's name there when the title is empty; the window must show
// no title text at all.
void clearWindowName(QWidget* window);
