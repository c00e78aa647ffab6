#include "tests/publish/mosquitto_broker.h"

#include "tests/publish/local_http.h"

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartDeadline{10};

} // namespace

MosquittoBroker::MosquittoBroker() : m_port(freeLocalPort())
{
    std::ofstream(m_folder.file("mosquitto.conf")) << "listener " << m_port
                                                   << " 127.0.0.1\n"
                                                      "allow_anonymous true\n"
                                                      "persistence false\n"
                                                      "log_dest stderr\n"
                                                      "log_type error\n";
}

MosquittoBroker::MosquittoBroker(const std::string& user, const std::string& password) : m_port(freeLocalPort())
{
    const std::string passwords = m_folder.file("passwords");
    // Hashed by Mosquitto's own tool; readable by the user the broker drops
    // to when started as root.
    ChildProcess({"mosquitto_passwd", "-b", "-c", passwords, user, password}).finish(std::chrono::seconds(10));
    ::chmod(passwords.c_str(), 0644);
    std::ofstream(m_folder.file("mosquitto.conf")) << "listener " << m_port
                                                   << " 127.0.0.1\n"
                                                      "allow_anonymous false\n"
                                                      "password_file "
                                                   << passwords
                                                   << "\n"
                                                      "persistence false\n"
                                                      "log_dest stderr\n"
                                                      "log_type error\n";
}

bool MosquittoBroker::start()
{
    if (!m_folder.made() || m_port == 0)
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
