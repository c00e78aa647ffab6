#pragma once

#include <string>

#include "exchange/verdict.h"
#include "serial/link_events.h"
#include "serial/open_failure.h"

// What the window tells the operator of the serial link, word for word as
// operators and their documents know it.

// The boxes the window shows.
enum class LinkBoxKind {
    Notice,      // caption "Notice", no owner
    Owned,       // owned by the main window, no caption
    Information, // the modal information box
};

struct LinkFailureBox {
    LinkBoxKind kind;
    const char* text;
};

// The box that reports a failure of the link.
LinkFailureBox linkFailureBox(LinkFailure failure);

// For the window's status bar: the path and the cause of a port that did not
// open, in Chinese.
std::string openFailureStatus(const OpenFailure& failure);

// For the status bar over a Modbus TCP stream, where no CRC is checked: the
// answer's verdict, in Chinese.
std::string verdictStatus(const Verdict& verdict);
