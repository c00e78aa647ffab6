#include "cli/served_bus.h"

#include "net/tcp_socket.h"

BusServer::BusOutcome busOutcome(const ExchangeOutcome& outcome)
{
    using Kind = BusServer::BusOutcome::Kind;
    switch (outcome.end) {
    case ExchangeOutcome::End::PortFailed:
        return {Kind::PortFailed, {}};
    case ExchangeOutcome::End::Stopped:
        return {Kind::NoAnswer, {}};
    case ExchangeOutcome::End::Judged:
        break;
    }
    const Verdict::Kind verdict = outcome.judge.verdict().kind;
    if (verdict != Verdict::Kind::Ok && verdict != Verdict::Kind::Exception)
        return {Kind::NoAnswer, {}};
    const std::span<const std::uint8_t> frame = outcome.judge.answer().frame();
    return {Kind::Answer, std::vector<std::uint8_t>(frame.begin(), frame.end())};
}

std::string listeningText(const BusServer::Settings& settings, const BusServer& server)
{
    std::string text;
    if (settings.modbusTcp)
        text = "Modbus TCP on " + listenAddressText(settings.modbusTcp->host, server.modbusTcpPort());
    if (settings.rtuOverTcp)
        text += (text.empty() ? "" : ", ") + std::string("RTU over TCP on ") +
                listenAddressText(settings.rtuOverTcp->host, server.rtuOverTcpPort());
    return text;
}

std::string servedText(std::uint64_t requests, const BusServer& server)
{
    const auto counted = [](std::uint64_t count, const char* one, const char* many) {
        return std::to_string(count) + ' ' + (count == 1 ? one : many);
    };
    return "served " + counted(requests, "client request", "client requests") + " on the bus; " +
           counted(server.clientsClosed(), "client", "clients") + " closed (garbage, too long or idle), " +
           std::to_string(server.clientsRefused()) + " turned away (past the most)";
}
