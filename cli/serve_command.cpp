// serve: the bus's one owner, serving Modbus TCP and RTU-over-TCP clients
// through the master until stopped. The port opened before this runs, the
// listening sockets before the port (main).

#include "cli/commands.h"
#include "cli/served_bus.h"

namespace {

// How long one call serves before the loop looks at the port and the stop
// again; a stop ends a call at once all the same.
constexpr std::chrono::seconds kServeSlice{1};

} // namespace

int runServe(CommandContext& context, BusServer& server)
{
    const CliOptions& options = context.options;
    std::fprintf(context.err, "thermo-rtu-cli: %s: serving %s\n", context.port.path.c_str(),
                 listeningText(*options.server, server).c_str());
    std::uint64_t requests = 0;
    bool portFailed = false;
    const BusServer::BusExchange bus = [&](std::span<const std::uint8_t> request) {
        // Once failed, the port is not asked again: the rest are told at once.
        if (portFailed)
            return BusServer::BusOutcome{BusServer::BusOutcome::Kind::PortFailed, {}};
        ++requests;
        const ExchangeOutcome outcome = context.master.exchange(request);
        portFailed = outcome.end == ExchangeOutcome::End::PortFailed;
        return busOutcome(outcome);
    };
    while (!portFailed && !context.stops.pending())
        server.serveFor(kServeSlice, bus, context.stops.descriptor());
    std::fprintf(context.err, "%s\n", servedText(requests, server).c_str());
    if (portFailed) {
        // A service manager starts it again; the clients see their
        // connections close and connect anew.
        std::fprintf(context.err, "thermo-rtu-cli: %s: port lost (unplugged, or its far end closed)\n",
                     context.port.path.c_str());
        return kExitDeviceError;
    }
    return kExitDone;
}
