#pragma once

#include <cstdint>
#include <string>

#include "cli/master.h"
#include "gateway/bus_server.h"

// What serve and watch --serve share of serving clients through the
// command line's master.

// An exchange's end as the server answers its client: a good answer or a
// device's exception goes back as the line gave it; any other verdict (no
// answer, a partial or corrupt one, one from another address) is no answer
// from the target (0x0B), since passing it on would hand the client bytes
// the judge refused; a failed port is a path unavailable (0x0A). A stop
// drops the exchange, and the program ends after this answer.
BusServer::BusOutcome busOutcome(const ExchangeOutcome& outcome);

// "Modbus TCP on 127.0.0.1:5020, RTU over TCP on 127.0.0.1:5021", the ports
// as listened on (the system's pick for port 0).
std::string listeningText(const BusServer::Settings& settings, const BusServer& server);

// "served 12 client requests on the bus; 1 client closed (garbage, too long
// or idle), 0 turned away (past the most)".
std::string servedText(std::uint64_t requests, const BusServer& server);
