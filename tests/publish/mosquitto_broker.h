#pragma once

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <cstdint>
#include <memory>
#include <string>

// A real Mosquitto broker (Debian's `mosquitto`) in a scratch folder on a
// free local port, as a plant would run it: anonymous clients allowed, or
// only the one user given, with its password.
// Stopped and started again on the same port, it stands for a broker that
// goes away and comes back; it keeps no retained messages across that.
class MosquittoBroker {
public:
    MosquittoBroker();
    MosquittoBroker(const std::string& user, const std::string& password);

    // Started and taking connections; false if it did not within a few
    // seconds.
    bool start();
    void stop();

    std::uint16_t port() const { return m_port; }

private:
    ScratchFolder m_folder;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};
