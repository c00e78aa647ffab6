#include "exchange/line_echo.h"

std::optional<LineEcho> lineEchoNamed(std::string_view name)
{
    if (name == "on")
        return LineEcho::On;
    if (name == "off")
        return LineEcho::Off;
    if (name == "auto")
        return LineEcho::Auto;
    return std::nullopt;
}

const char* echoFoundText(bool returned)
{
    return returned ? "echo: the line returns each request" : "echo: none";
}
