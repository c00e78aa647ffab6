#include "tests/publish/mosquitto_broker.h"

#include "tests/publish/local_http.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartDeadline{10};
constexpr std::chrono::seconds kToolDeadline{30};

bool ran(const std::vector<std::string>& command)
{
    return ChildProcess(command).finish(kToolDeadline).status == 0;
}

} // namespace

MosquittoBroker::MosquittoBroker(const BrokerAccess& access) : m_port(freeLocalPort())
{
    std::ofstream config(m_folder.file("mosquitto.conf"));
    config << "listener " << m_port << " 127.0.0.1\n";
    if (access.user.empty()) {
        config << "allow_anonymous true\n";
    } else {
        // Hashed by Mosquitto's own tool.
        const std::string passwords = m_folder.file("passwords");
        if (!ran({"mosquitto_passwd", "-b", "-c", passwords, access.user, access.password}))
            return;
        config << "allow_anonymous false\npassword_file " << passwords << '\n';
    }
    if (access.tls) {
        if (!makeCertificates())
            return;
        config << "cafile " << caFile() << "\ncertfile " << m_folder.file("server.crt") << "\nkeyfile "
               << m_folder.file("server.key") << '\n';
    }
    config << "persistence false\nlog_dest stderr\nlog_type error\n";
    // Readable by the user the broker drops to when started as root.
    for (const char* file : {"passwords", "server.key"})
        ::chmod(m_folder.file(file).c_str(), 0644);
    m_ready = true;
}

// A CA of its own and a certificate for 127.0.0.1 signed by it, with
// OpenSSL's tool.
bool MosquittoBroker::makeCertificates()
{
    const std::string ca = caFile(), caKey = m_folder.file("ca.key");
    const std::string key = m_folder.file("server.key"), request = m_folder.file("server.csr");
    const std::string extensions = m_folder.file("server.ext");
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n";
    return ran({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=thermo-rtu test CA"}) &&
           ran({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"}) &&
           ran({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
                m_folder.file("server.crt"), "-days", "2", "-extfile", extensions});
}

bool MosquittoBroker::start()
{
    if (!m_folder.made() || m_port == 0 || !m_ready)
        return false;
    m_process =
        std::make_unique<ChildProcess>(std::vector<std::string>{"mosquitto", "-c", m_folder.file("mosquitto.conf")});
    const Clock::time_point end = Clock::now() + kStartDeadline;
    while (m_process->started() && Clock::now() < end) {
        if (acceptsConnections(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void MosquittoBroker::stop()
{
    if (m_process) {
        m_process->signal(SIGTERM);
        m_process->finish(std::chrono::seconds(5));
        m_process.reset();
    }
}

std::unique_ptr<ChildProcess> MosquittoBroker::subscriber(const std::vector<std::string>& filters,
                                                          const std::vector<std::string>& options) const
{
    std::vector<std::string> command{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(m_port), "-v", "-q", "1"};
    command.insert(command.end(), options.begin(), options.end());
    for (const std::string& filter : filters)
        command.insert(command.end(), {"-t", filter});
    return std::make_unique<ChildProcess>(command);
}

void MosquittoBroker::publish(const std::string& topic, const std::string& payload, bool retained) const
{
    std::vector<std::string> command{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(m_port),
                                     "-q",            "1", "-t", topic,   "-m", payload};
    if (retained)
        command.push_back("-r");
    ChildProcess(command).finish(kToolDeadline);
}
