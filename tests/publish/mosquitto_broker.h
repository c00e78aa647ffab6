#pragma once

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Who a broker lets in, and how.
struct BrokerAccess {
    std::string user; // empty: anonymous clients allowed
    std::string password;
    // TLS only, with a certificate for 127.0.0.1 signed by a CA of the
    // broker's own, made afresh (MosquittoBroker::caFile).
    bool tls = false;
};

// A real Mosquitto broker (Debian's `mosquitto`) in a scratch folder on a
// free local port, as a plant would run it: anonymous clients, or one user
// with a password, over TLS or not. Stopped and started again on the same
// port, it stands for a broker that goes away and comes back; it keeps no
// retained messages across that.
class MosquittoBroker {
public:
    explicit MosquittoBroker(const BrokerAccess& access = {});

    // Started and taking connections; false if it did not within a few
    // seconds.
    bool start();
    void stop();

    std::uint16_t port() const { return m_port; }

    // mosquitto_sub printing "TOPIC PAYLOAD" for every message under
    // `filters` (QoS 1, retained ones first), with `options` before them
    // (e.g. "-W", "1" to end after a second).
    std::unique_ptr<ChildProcess> subscriber(const std::vector<std::string>& filters,
                                             const std::vector<std::string>& options = {}) const;
    // mosquitto_pub sending one message at QoS 1, to its end.
    void publish(const std::string& topic, const std::string& payload, bool retained = false) const;
    // The CA certificate its TLS certificate is signed by.
    std::string caFile() const { return m_folder.file("ca.crt"); }

private:
    bool makeCertificates();

    ScratchFolder m_folder;
    std::uint16_t m_port = 0;
    bool m_ready = false;
    std::unique_ptr<ChildProcess> m_process;
};
