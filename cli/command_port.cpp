#include "cli/command_port.h"

#include "modbus/line_rules.h"

CommandPort openCommandPort(PortSystem& system, const std::string& name, const std::optional<LineSettings>& line,
                            int stopDescriptor, std::string& failure)
{
    CommandPort opened;
    opened.path = portPath(name);
    OpenFailure refusal;
    std::unique_ptr<Port> port = system.openPort(name, refusal);
    if (!port) {
        failure = openFailureText(refusal);
        return opened;
    }
    opened.port = std::move(port);
    if (line && !setLine(opened, *line, failure)) {
        opened.port.reset();
        return opened;
    }
    opened.stopWaiter = opened.port->createWaiterOn(stopDescriptor);
    if (!opened.stopWaiter || !opened.port->watchInput(true)) {
        failure = opened.path + ": cannot wait for input";
        opened.stopWaiter.reset();
        opened.port.reset();
        return opened;
    }
    // As the window does; ports without modem lines (pseudo-terminals)
    // refuse it, which does not matter.
    opened.port->raiseDtr();
    // A device's late answer to the program that had the port before may
    // still be queued (the simulated sensor keeps its pty open in between).
    opened.port->discard(Queues::Input);
    return opened;
}

bool setLine(CommandPort& port, const LineSettings& line, std::string& failure)
{
    if (!port.port->configureLine(line)) {
        failure = openFailureText(lineRefusal(port.path, line, std::nullopt));
        return false;
    }
    const LineSettings inEffect = port.port->lineInEffect();
    if (!lineTaken(line, inEffect)) {
        failure = openFailureText(lineRefusal(port.path, line, inEffect));
        return false;
    }
    return true;
}
