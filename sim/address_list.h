#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Device addresses as the command line and the control commands give them:
// "1,2,7", ranges such as "1-4", each number decimal or hex after 0x or $
// ("0x10-0x12", "$1F"). In the order given, each address (1 to 247) once:
// two sensors at one address would answer together. None, with `error`
// saying why, when the text is not such a list.
std::optional<std::vector<std::uint8_t>> parseAddressList(std::string_view text, std::string& error);
