#pragma once

#include <optional>
#include <string_view>

// Whether the line gives the master its own request back before the answer,
// as a 2-wire RS-485 adapter that hears itself does.
enum class LineEcho {
    Off,
    On,
    // The first exchange tells: see ExchangeJudge::echoFound.
    Auto,
};

// "on", "off" or "auto"; none for anything else.
std::optional<LineEcho> lineEchoNamed(std::string_view name);

// What an automatic choice found, for the operator:
// "echo: the line returns each request" or "echo: none".
const char* echoFoundText(bool returned);
