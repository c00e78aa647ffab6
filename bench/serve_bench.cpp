// serve: the built thermo-rtu-cli owning the simulator's port, with Modbus
// TCP clients of this program's own reading through it.
//  1. a read through serve against the same read on the port directly (the
//     command line's master, as serve runs it), taking turns in blocks:
//     unpaced, the overhead in microseconds; paced at 9600 bit/s, the ratio;
//  2. four clients at once, each reading its own sensor back to back on a
//     paced line: none lost, none misattributed, and the share of the time
//     the bus is kept working;
//  3. a Modbus TCP read through serve by the command line's master on a
//     tcp:// port against libmodbus's TCP client, taking turns in blocks.
// A read through serve is timed from the request's send to the answer's last
// byte; a direct one around Master::exchange, which keeps the line's silence
// before its request as serve's master does.

#include "bench/bench_options.h"
#include "bench/bench_support.h"
#include "cli/command_port.h"
#include "cli/master.h"
#include "cli/stop_signals.h"
#include "exchange/request.h"
#include "modbus/line_rules.h"
#include "modbus/mbap_frame.h"
#include "sim/sim_process.h"
#include "tests/publish/local_http.h"
#include "tests/support/child_process.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kReadAnswerLength = 19; // MBAP header, function, count, 5 registers

int fail(const std::string& what)
{
    std::fprintf(stderr, "serve_bench: %s\n", what.c_str());
    return 1;
}

// The simulator's object temperature register of sensor `unit`: it puts
// each sensor after the first 1.00 °C above the one before.
std::uint16_t objectTemperatureOf(std::uint8_t unit)
{
    return static_cast<std::uint16_t>(2534 + 100 * (unit - 1));
}

std::vector<std::string> sensorArguments(int baud, bool paced, const std::string& addresses)
{
    std::vector<std::string> arguments{
        "--fixed", "--to", "25.34", "--ta", "-1.00", "--address", addresses, "--baud", std::to_string(baud)};
    if (paced)
        arguments.push_back("--pace");
    return arguments;
}

// thermo-rtu-cli serve on `path`, Modbus TCP on a free port of 127.0.0.1.
class ServeProcess {
public:
    ServeProcess(const std::string& path, int baud) : m_port(freeLocalPort())
    {
        m_process = std::make_unique<ChildProcess>(std::vector<std::string>{THERMO_RTU_CLI_PATH, "--port", path,
                                                                            "--baud", std::to_string(baud), "serve",
                                                                            "--listen", std::to_string(m_port)});
        m_listening = m_process->waitForError("serving Modbus TCP on", 10s);
    }
    ~ServeProcess()
    {
        m_process->signal(SIGTERM);
        const ProcessResult end = m_process->finish(10s);
        if (end.status != 0)
            std::fprintf(stderr, "serve_bench: serve ended with %d: %s\n", end.status, end.err.c_str());
    }

    bool listening() const { return m_listening; }
    std::uint16_t port() const { return m_port; }

private:
    std::uint16_t m_port;
    std::unique_ptr<ChildProcess> m_process;
    bool m_listening = false;
};

// A Modbus TCP client on a blocking socket, as a SCADA poll is.
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TcpClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Reads registers 0-4 of `unit`; the answer, or what came within 2 s.
    Bytes read(std::uint16_t transaction, std::uint8_t unit)
    {
        const Bytes request = mbapFromRtu(readRegistersRequest(unit, 0, 5), transaction);
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return {};
        Bytes answer;
        while (answer.size() < kReadAnswerLength) {
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, 2000) <= 0)
                break;
            std::uint8_t buffer[64];
            const ssize_t got = ::recv(m_fd, buffer, kReadAnswerLength - answer.size(), 0);
            if (got <= 0)
                break;
            answer.insert(answer.end(), buffer, buffer + got);
        }
        return answer;
    }

private:
    int m_fd;
};

// The answer is the one to `transaction` for `unit`, with its sensor's value.
bool answersIts(const Bytes& answer, std::uint16_t transaction, std::uint8_t unit)
{
    return answer.size() == kReadAnswerLength && (answer[0] << 8 | answer[1]) == transaction && answer[6] == unit &&
           answer[7] == 0x03 && (answer[15] << 8 | answer[16]) == objectTemperatureOf(unit);
}

// The command line's master on the port (or a tcp:// stream), as serve
// opens it.
class DirectMaster {
public:
    DirectMaster(StopSignals& stops, const std::string& path, int baud, std::string& failure)
    {
        m_port = openCommandPort(posixPortSystem(), path, LineSettings{baud}, stops.descriptor(), failure);
        if (m_port.isOpen())
            m_master = std::make_unique<Master>(m_port.stream(), *m_port.stopWaiter, LineSettings{baud}, 1000ms,
                                                m_port.framing);
    }
    bool open() const { return m_master != nullptr; }
    Master& master() { return *m_master; }

private:
    CommandPort m_port;
    std::unique_ptr<Master> m_master;
};

struct Comparison {
    Summary direct;
    Summary served;
};

// `reads` reads each way in blocks of `block`, taking turns; false with
// `failure` on any read that is not good.
bool compare(StopSignals& stops, const SimProcess& sim, int baud, long reads, long block, Comparison& result,
             std::string& failure)
{
    std::vector<double> direct;
    std::vector<double> served;
    const Bytes request = readRegistersRequest(1, 0, 5);
    std::uint16_t transaction = 0;
    for (long done = 0; done < reads; done += block) {
        {
            DirectMaster master(stops, sim.portPath(), baud, failure);
            if (!master.open())
                return false;
            for (long i = 0; i < block; ++i) {
                const auto start = BenchClock::now();
                const ExchangeOutcome outcome = master.master().exchange(request);
                const auto end = BenchClock::now();
                if (outcome.end != ExchangeOutcome::End::Judged ||
                    outcome.judge.answer().sensorValues().objectTemperature != objectTemperatureOf(1)) {
                    failure = "a direct read failed";
                    return false;
                }
                direct.push_back(microsecondsOf(end - start));
            }
        }
        ServeProcess serve(sim.portPath(), baud);
        if (!serve.listening()) {
            failure = "serve did not start";
            return false;
        }
        TcpClient client(serve.port());
        if (!client.connected()) {
            failure = "no connection to serve";
            return false;
        }
        for (long i = 0; i < block; ++i) {
            ++transaction;
            const auto start = BenchClock::now();
            const Bytes answer = client.read(transaction, 1);
            const auto end = BenchClock::now();
            if (!answersIts(answer, transaction, 1)) {
                failure = "a read through serve failed";
                return false;
            }
            served.push_back(microsecondsOf(end - start));
        }
    }
    result = {summarize(direct), summarize(served)};
    return true;
}

struct Crowd {
    long good = 0;
    long lost = 0;
    long misattributed = 0;
    BenchClock::duration elapsed{};
};

// `clients` clients, client k reading sensor k, `reads` each, all at once.
Crowd crowd(std::uint16_t port, int clients, long reads)
{
    std::atomic<long> good{0};
    std::atomic<long> lost{0};
    std::atomic<long> misattributed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 1; k <= clients; ++k) {
        threads.emplace_back([&, k] {
            const auto unit = static_cast<std::uint8_t>(k);
            TcpClient client(port);
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (long i = 0; i < reads; ++i) {
                const auto transaction = static_cast<std::uint16_t>(k * 10000 + i);
                const Bytes answer = client.read(transaction, unit);
                if (answersIts(answer, transaction, unit))
                    ++good;
                else if (answer.size() < kReadAnswerLength)
                    ++lost;
                else
                    ++misattributed;
            }
        });
    }
    while (ready < clients)
        std::this_thread::yield();
    const auto start = BenchClock::now();
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    return {good, lost, misattributed, BenchClock::now() - start};
}

// libmodbus's Modbus TCP client reading registers 0-4 of unit 1.
class LibmodbusTcpReader {
public:
    explicit LibmodbusTcpReader(std::uint16_t port) : m_context(modbus_new_tcp("127.0.0.1", port))
    {
        if (m_context == nullptr)
            return;
        modbus_set_slave(m_context, 1);
        modbus_set_response_timeout(m_context, 1, 0);
        m_connected = modbus_connect(m_context) == 0;
    }
    ~LibmodbusTcpReader()
    {
        if (m_context == nullptr)
            return;
        if (m_connected)
            modbus_close(m_context);
        modbus_free(m_context);
    }
    LibmodbusTcpReader(const LibmodbusTcpReader&) = delete;
    LibmodbusTcpReader& operator=(const LibmodbusTcpReader&) = delete;

    bool connected() const { return m_connected; }
    bool read()
    {
        std::uint16_t registers[5];
        return modbus_read_registers(m_context, 0, 5, registers) == 5 && registers[3] == objectTemperatureOf(1);
    }

private:
    modbus_t* m_context;
    bool m_connected = false;
};

// The CPU time this thread has used, in µs.
double threadCpuMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// What each master's own reads cost this thread's CPU, in µs a read: the
// wall time of a read through serve at 9600 bit/s is mostly the silence serve
// keeps on the line, the same for both, so this is where the masters differ.
struct MasterCpu {
    double ours = 0;
    double theirs = 0;
};

// Section 3: both masters through one serve, taking turns in blocks; false
// with `failure` when the command line's tcp:// port does not open or a
// read fails.
bool compareTcpMasters(StopSignals& stops, const SimProcess& sim, long reads, long block, Comparison& result,
                       MasterCpu& cpu, std::string& failure)
{
    ServeProcess serve(sim.portPath(), 9600);
    if (!serve.listening()) {
        failure = "serve did not start";
        return false;
    }
    const std::string name = "tcp://127.0.0.1:" + std::to_string(serve.port());
    const Bytes request = readRegistersRequest(1, 0, 5);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (long done = 0; done < reads; done += block) {
        {
            DirectMaster master(stops, name, 9600, failure);
            if (!master.open())
                return false;
            const double cpuBefore = threadCpuMicroseconds();
            for (long i = 0; i < block; ++i) {
                const auto start = BenchClock::now();
                const ExchangeOutcome outcome = master.master().exchange(request);
                const auto end = BenchClock::now();
                if (outcome.end != ExchangeOutcome::End::Judged ||
                    outcome.judge.answer().sensorValues().objectTemperature != objectTemperatureOf(1)) {
                    failure = "a read by the command line over " + name + " failed";
                    return false;
                }
                ours.push_back(microsecondsOf(end - start));
            }
            cpu.ours += threadCpuMicroseconds() - cpuBefore;
        }
        LibmodbusTcpReader libmodbus(serve.port());
        if (!libmodbus.connected()) {
            failure = "libmodbus did not connect to serve";
            return false;
        }
        const double cpuBefore = threadCpuMicroseconds();
        for (long i = 0; i < block; ++i) {
            const auto start = BenchClock::now();
            const bool good = libmodbus.read();
            const auto end = BenchClock::now();
            if (!good) {
                failure = "a read by libmodbus through serve failed";
                return false;
            }
            theirs.push_back(microsecondsOf(end - start));
        }
        cpu.theirs += threadCpuMicroseconds() - cpuBefore;
    }
    cpu.ours /= static_cast<double>(ours.size());
    cpu.theirs /= static_cast<double>(theirs.size());
    result = {summarize(ours), summarize(theirs)};
    return true;
}

std::string percent(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100 * share);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const long reads = numberOption(argc, argv, "--reads", 1000);
    const long pacedReads = numberOption(argc, argv, "--paced-reads", 200);
    const long block = numberOption(argc, argv, "--block", 100);
    const long clientReads = numberOption(argc, argv, "--client-reads", 1000);
    const long crowdBaud = numberOption(argc, argv, "--crowd-baud", 115200);
    StopSignals stops;
    std::string failure;

    {
        SimProcess sim(sensorArguments(9600, false, "1"));
        if (!sim.isRunning())
            return fail("the simulated sensor did not start: " + sim.error());
        Comparison unpaced;
        if (!compare(stops, sim, 9600, reads, block, unpaced, failure))
            return fail(failure);
        const double overhead = unpaced.served.median - unpaced.direct.median;
        printFigure("unpaced read, directly", describe(unpaced.direct, "µs"));
        printFigure("unpaced read, through serve", describe(unpaced.served, "µs"));
        char text[160];
        std::snprintf(text, sizeof text, "%.1f µs (goal: <= 200 µs: %s)", overhead,
                      overhead <= 200 ? "met" : "not met");
        printFigure("unpaced read, serve's overhead (medians)", text);
    }
    {
        SimProcess sim(sensorArguments(9600, true, "1"));
        if (!sim.isRunning())
            return fail("the paced simulated sensor did not start: " + sim.error());
        Comparison paced;
        if (!compare(stops, sim, 9600, pacedReads, std::min(block, pacedReads), paced, failure))
            return fail(failure);
        const double ratio = paced.served.median / paced.direct.median;
        printFigure("paced read at 9600, directly", describe(paced.direct, "µs"));
        printFigure("paced read at 9600, through serve", describe(paced.served, "µs"));
        char text[160];
        std::snprintf(text, sizeof text, "%.4f (goal: <= 1.05: %s)", ratio, ratio <= 1.05 ? "met" : "not met");
        printFigure("paced read at 9600, through serve / directly (medians)", text);
    }
    {
        constexpr int kClients = 4;
        const auto baud = static_cast<int>(crowdBaud);
        SimProcess sim(sensorArguments(baud, true, "1-4"));
        if (!sim.isRunning())
            return fail("the paced simulated sensors did not start: " + sim.error());
        const LineSettings line{baud};
        // The reference: one master alone on the port, reading back to back
        // as many times, the four sensors in turn.
        BenchClock::duration alone{};
        {
            DirectMaster master(stops, sim.portPath(), baud, failure);
            if (!master.open())
                return fail(failure);
            const auto start = BenchClock::now();
            for (long i = 0; i < kClients * clientReads; ++i) {
                const auto unit = static_cast<std::uint8_t>(1 + i % kClients);
                const ExchangeOutcome outcome = master.master().exchange(readRegistersRequest(unit, 0, 5));
                if (outcome.end != ExchangeOutcome::End::Judged ||
                    outcome.judge.answer().sensorValues().objectTemperature != objectTemperatureOf(unit))
                    return fail("a read by one master alone failed");
            }
            alone = BenchClock::now() - start;
        }
        ServeProcess serve(sim.portPath(), baud);
        if (!serve.listening())
            return fail("serve did not start");
        const Crowd result = crowd(serve.port(), kClients, clientReads);
        // What the line itself takes a read: the request, the device's
        // 3.5-character turnaround, the answer; and the silence any master
        // must keep after it before the next request.
        const auto wire = lineTime(8, line) + frameGap(line) + lineTime(15, line);
        const auto cycle = wire + frameGap(line);
        const double total = static_cast<double>(result.good + result.lost + result.misattributed);
        const double elapsed = microsecondsOf(result.elapsed);
        const double busy = total * microsecondsOf(cycle) / elapsed;
        char text[320];
        std::snprintf(text, sizeof text,
                      "%ld good, %ld lost, %ld misattributed in %.2f s (goal: 0 lost, 0 "
                      "misattributed: %s)",
                      result.good, result.lost, result.misattributed, elapsed / 1e6,
                      result.lost == 0 && result.misattributed == 0 ? "met" : "not met");
        printFigure(std::to_string(kClients) + " clients x " + std::to_string(clientReads) + " reads at once, " +
                        std::to_string(baud) + " bit/s paced",
                    text);
        std::snprintf(text, sizeof text, "%s (goal: >= 90 %%: %s); the frames alone %s; a read's cycle %.0f µs",
                      percent(busy).c_str(), busy >= 0.9 ? "met" : "not met",
                      percent(total * microsecondsOf(wire) / elapsed).c_str(), microsecondsOf(cycle));
        printFigure("bus busy (frames and the silence between them, over the time taken)", text);
        std::snprintf(text, sizeof text, "%s in %.2f s",
                      percent(total * microsecondsOf(cycle) / microsecondsOf(alone)).c_str(),
                      microsecondsOf(alone) / 1e6);
        printFigure("bus busy with the command line's master alone on the port, as many reads", text);
    }
    {
        SimProcess sim(sensorArguments(9600, false, "1"));
        if (!sim.isRunning())
            return fail("the simulated sensor did not start: " + sim.error());
        Comparison tcp;
        MasterCpu cpu;
        if (!compareTcpMasters(stops, sim, reads, block, tcp, cpu, failure)) {
            printFigure("Modbus TCP read through serve, thermo-rtu-cli / libmodbus", "not measured: " + failure);
            return fail(failure);
        }
        const double ratio = tcp.direct.median / tcp.served.median;
        printFigure("Modbus TCP read through serve, thermo-rtu-cli (tcp://)", describe(tcp.direct, "µs"));
        printFigure("Modbus TCP read through serve, libmodbus (modbus_new_tcp)", describe(tcp.served, "µs"));
        char text[160];
        std::snprintf(text, sizeof text, "%.3f (goal: <= 1.0: %s)", ratio, ratio <= 1.0 ? "met" : "not met");
        printFigure("Modbus TCP read through serve, thermo-rtu-cli / libmodbus (medians)", text);
        const double cpuRatio = cpu.ours / cpu.theirs;
        std::snprintf(text, sizeof text, "%.2f µs / %.2f µs: %.3f (goal: <= 1.0: %s)", cpu.ours, cpu.theirs, cpuRatio,
                      cpuRatio <= 1.0 ? "met" : "not met");
        printFigure("Modbus TCP read through serve, the master's own CPU a read, thermo-rtu-cli / libmodbus", text);
    }
    return 0;
}
