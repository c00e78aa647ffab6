#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/line_rules.h"
#include "serial/rs485_mode.h"

// Why a port did not open, as far as the system tells. The window words it
// in its own language (app/core/link_texts.h).
struct OpenFailure {
    enum class Cause {
        None,
        NoSuchDevice,
        NoPermission,  // `group` or `owner` say who may use it
        Busy,          // `holder` or `users` say who has it
        NotSerialPort,
        LineRefused,   // `askedLine` and `lineReadBack`
        Rs485Refused,  // `rs485Asked`; `error` 0: the driver took it but reads back another
        BadStreamName, // a name with "://" that is no network port; `detail` says why
        NotConnected,  // a network port's host did not resolve or connect; `detail` says why
        Other,         // `error` says what
    };
    Cause cause = Cause::None;
    int error = 0;
    std::string path;
    // No permission: a group that may read and write the device, other than
    // root's; else, when the device is for its owner only, that owner.
    std::string group;
    std::string owner;
    // Busy: the process holding the port's lock, e.g. "minicom (pid 1234)";
    // where no lock shows, every process with the device open.
    std::string holder;
    std::vector<std::string> users;
    // Line refused: the speed, parity and stop bits asked for, and what the
    // line reads back after (a speed of 0: nothing it can tell); none when
    // the driver refused the setting outright.
    LineSettings askedLine;
    std::optional<LineSettings> lineReadBack;
    Rs485Mode rs485Asked;
    // A network port's failure, in English, its name left out.
    std::string detail;
};

// Fills a failure from the errno of a refused open (or lock) of `path`,
// looking up who may use the device, or who has it, where that helps.
OpenFailure openFailureFor(const std::string& path, int error);

// The port at `path` opened, but its line did not take `asked`.
OpenFailure lineRefusal(const std::string& path, const LineSettings& asked, std::optional<LineSettings> readBack);

// Who may use the device whose node is `node`, for a user who may not: fills
// `group` with a group that may read and write it, other than root's (whose
// members are root in all but name); else, when nobody else may either,
// `owner` with its owner.
void whoMayUse(const struct stat& node, OpenFailure& failure);

// Who has the character device `device`, as far as `procDir` shows: fills
// `holder` with the process holding a lock on its node, or else `users` with
// every process that has it open. Looks only; the device is never opened.
void whoHas(const struct stat& device, OpenFailure& failure, const std::string& procDir = "/proc");

// For the command line: the path and the cause, in English.
std::string openFailureText(const OpenFailure& failure);

// The cause alone, in English: "busy, held by minicom (pid 42)".
std::string openFailureCause(const OpenFailure& failure);

// `items` one after another with `separator` between them: a failure's
// users, a line's differences, in either language's punctuation.
std::string joined(const std::vector<std::string>& items, const char* separator);
