#include "cli_process.h"

#include <sstream>

std::vector<std::string> cliCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{THERMO_RTU_CLI_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ProcessResult runCli(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline)
{
    ChildProcess process(cliCommand(arguments));
    return process.finish(deadline);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

std::string outputField(const std::string& output, const std::string& name)
{
    for (const std::string& line : linesOf(output)) {
        if (line.rfind(name + ' ', 0) == 0) {
            const std::size_t value = line.find_first_not_of(' ', name.size());
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return {};
}
