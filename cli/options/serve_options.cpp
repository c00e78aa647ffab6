#include "cli/options/command_parsers.h"

#include "cli/options/option_numbers.h"
#include "net/stream_address.h"

namespace {

// Enough for a plant's masters, few enough that a client that leaks
// connections meets the limit long before the process's descriptors.
constexpr long long kMostClientsAllowed = 1024;
constexpr long long kLongestClientIdle = kLongestSpan / 1000; // seconds

std::optional<ListenAddress> listenAddress(const GivenCommandLine& given, const char* name)
{
    const GivenValue* value = given.option(name);
    if (value == nullptr)
        return std::nullopt;
    try {
        return parseListenAddress(value->text, given.what(name));
    } catch (const StreamAddressError& error) {
        throw UsageError(error.what());
    }
}

} // namespace

void parseServerOptions(const GivenCommandLine& given, CliOptions& options, const char* modbusTcpName,
                        const char* rtuOverTcpName)
{
    const auto option = [&](const char* name) { return given.option(name); };
    const auto what = [&](const char* name) { return given.what(name); };
    BusServer::Settings settings;
    settings.modbusTcp = listenAddress(given, modbusTcpName);
    settings.rtuOverTcp = listenAddress(given, rtuOverTcpName);
    const bool listens = settings.modbusTcp || settings.rtuOverTcp;
    for (const char* served : {"--addresses", "--client-idle", "--max-clients"}) {
        if (!listens && option(served) != nullptr)
            throw UsageError(what(served) + ": needs " + modbusTcpName + " or " + rtuOverTcpName);
    }
    if (!listens)
        return;
    if (settings.modbusTcp && settings.rtuOverTcp && *settings.modbusTcp == *settings.rtuOverTcp &&
        settings.modbusTcp->port != 0)
        throw UsageError(what(rtuOverTcpName) + ": the same address as " + modbusTcpName);
    if (const GivenValue* list = option("--addresses")) {
        for (const long long address : parseList(list->text, what("--addresses"), 1, kMaxAddress))
            settings.addresses.push_back(static_cast<std::uint8_t>(address));
    }
    if (const GivenValue* idle = option("--client-idle"))
        settings.clientIdle =
            std::chrono::seconds(parseNumber(idle->text, what("--client-idle"), 1, kLongestClientIdle));
    if (const GivenValue* most = option("--max-clients"))
        settings.maxClients =
            static_cast<std::size_t>(parseNumber(most->text, what("--max-clients"), 1, kMostClientsAllowed));
    options.server = std::move(settings);
}

void parseServeOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 0, 0, "");
    parseServerOptions(given, options, "--listen", "--listen-rtu");
    if (!options.server)
        throw UsageError("serve: needs --listen or --listen-rtu (where clients reach the bus)");
}
