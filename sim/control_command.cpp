#include "sim/control_command.h"

#include "sim/address_list.h"

#include <array>

namespace {

struct SensorWord {
    std::string_view word;
    SensorState state;
};

constexpr std::array kSensorWords{
    SensorWord{"silent", SensorState::Silent},
    SensorWord{"vanish", SensorState::Gone},
    SensorWord{"answer", SensorState::Answering},
    SensorWord{"keep", SensorState::Keeping},
};

constexpr std::string_view kBlanks = " \t\r";

// The words of `line`, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    for (;;) {
        const std::size_t start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos)
            return words;
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(kBlanks);
        words.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return words;
        line.remove_prefix(end);
    }
}

} // namespace

std::optional<ControlCommand> parseControlCommand(std::string_view line, std::string& error)
{
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) {
        error = "an empty command";
        return std::nullopt;
    }
    const std::string name(words[0]);
    if (name == "vanish-port" || name == "restore-port") {
        if (words.size() != 1) {
            error = name + " takes nothing after it";
            return std::nullopt;
        }
        return name == "vanish-port" ? PortCommand::Vanish : PortCommand::Restore;
    }
    for (const SensorWord& sensorWord : kSensorWords) {
        if (name != sensorWord.word)
            continue;
        if (words.size() != 2) {
            error = name + " takes one list of addresses, e.g. " + name + " 2";
            return std::nullopt;
        }
        auto addresses = parseAddressList(words[1], error);
        if (!addresses)
            return std::nullopt;
        return SensorCommand{sensorWord.state, std::move(*addresses)};
    }
    error = "unknown command '" + name + "'";
    return std::nullopt;
}
