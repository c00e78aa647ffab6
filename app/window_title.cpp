/*
 * Empties a window's name by changing its properties directly over Qt's own X connection; on other
 * platforms it returns without touching the window.
 */
#include "app/window_title.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

void clearWindowName(QWidget* window)
{
    // Only X11 puts the program's name there. The interface is handed out on
    // other platforms too, without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || !x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());

    const char netWmName[] = "_NET_WM_NAME";
    const char utf8String[] = "UTF8_STRING";
    // Both requests go out before either reply is awaited, so the two lookups share one round
    // trip. The - 1 leaves out the closing NUL: 13 bytes hold a name of 12.
    xcb_intern_atom_cookie_t nameCookie = xcb_intern_atom(connection, 0, sizeof netWmName - 1, netWmName);
    xcb_intern_atom_cookie_t utf8Cookie = xcb_intern_atom(connection, 0, sizeof utf8String - 1, utf8String);
    xcb_intern_atom_reply_t* nameReply = xcb_intern_atom_reply(connection, nameCookie, nullptr);
    xcb_intern_atom_reply_t* utf8Reply = xcb_intern_atom_reply(connection, utf8Cookie, nullptr);

    // Replacing with 0 elements leaves the property in place but empty.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    if (nameReply && utf8Reply)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, nameReply->atom, utf8Reply->atom, 8, 0, nullptr);
    free(nameReply);
    free(utf8Reply);
    // xcb queues requests; without the flush the change could wait for later traffic.
    xcb_flush(connection);
}
