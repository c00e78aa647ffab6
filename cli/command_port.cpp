#include "cli/command_port.h"

#include "modbus/line_rules.h"

#include <cstring>

namespace {

CommandPort connectStream(const StreamPortName& name, int stopDescriptor, std::string& failure)
{
    CommandPort opened;
    opened.path = streamPortNameText(name);
    opened.framing = name.framing;
    std::unique_ptr<TcpStream> stream = TcpStream::connect(name, stopDescriptor, kStreamConnectLimit, failure);
    if (!stream)
        return opened;
    opened.stopWaiter = stream->createWaiterOn(stopDescriptor);
    if (!opened.stopWaiter) {
        failure = opened.path + ": cannot wait for input";
        return opened;
    }
    opened.network = std::move(stream);
    return opened;
}

// Makes the wake-up object a stop ends waits with and switches the input
// watch on; false with `failure` set, and no waiter left, when either fails.
bool watchForStops(CommandPort& opened, int stopDescriptor, std::string& failure)
{
    opened.stopWaiter = opened.port->createWaiterOn(stopDescriptor);
    if (opened.stopWaiter && opened.port->watchInput(true))
        return true;
    failure = opened.path + ": cannot wait for input";
    opened.stopWaiter.reset();
    return false;
}

// The adapter's latency costs time, not correctness: the run goes on.
void askLowLatency(CommandPort& opened)
{
    if (const int refusal = opened.port->setLowLatency(); refusal != 0)
        opened.lowLatencyRefusal = opened.path +
                                   ": the driver refused low latency (ASYNC_LOW_LATENCY): " + std::strerror(refusal) +
                                   "; going on without it";
}

} // namespace

CommandPort openCommandPort(PortSystem& system, const std::string& name, const std::optional<LineSettings>& line,
                            int stopDescriptor, std::string& failure, const PortModes& modes)
{
    if (const std::optional<StreamPortName> stream = parseStreamPortName(name))
        return connectStream(*stream, stopDescriptor, failure);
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
    if (modes.rs485 && !setRs485Mode(*opened.port, opened.path, *modes.rs485, refusal)) {
        failure = openFailureText(refusal);
        opened.port.reset();
        return opened;
    }
    if (!watchForStops(opened, stopDescriptor, failure)) {
        if (modes.rs485)
            opened.port->setRs485(std::nullopt);
        opened.port.reset();
        return opened;
    }
    if (modes.lowLatency)
        askLowLatency(opened);
    // As the window does; ports without modem lines (pseudo-terminals)
    // refuse it, which does not matter.
    opened.port->raiseDtr();
    // A device's late answer to the program that had the port before may
    // still be queued (the simulated sensor keeps its pty open in between).
    opened.port->discard(Queues::Input);
    return opened;
}

CommandPort openListeningPort(PortSystem& system, const std::string& name, const LineSettings& line, int stopDescriptor,
                              std::string& failure, bool lowLatency)
{
    CommandPort opened;
    opened.path = portPath(name);
    OpenFailure refusal;
    opened.port = system.openPortForReading(name, refusal);
    if (!opened.port) {
        failure = openFailureText(refusal);
        return opened;
    }
    if (!setLine(opened, line, failure)) {
        opened.port.reset();
        return opened;
    }
    if (!watchForStops(opened, stopDescriptor, failure)) {
        opened.port.reset();
        return opened;
    }
    if (lowLatency)
        askLowLatency(opened);
    // Half a frame from before anyone listened would only be noise.
    opened.port->discard(Queues::Input);
    return opened;
}

bool setLine(CommandPort& port, const LineSettings& line, std::string& failure)
{
    if (!port.port)
        return true;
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
