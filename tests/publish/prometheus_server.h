#pragma once

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A real Prometheus server (Debian's `prometheus`) in a scratch folder on a
// free local port, scraping one target every second, as a plant would run
// it against the exporter.
class PrometheusServer {
public:
    // Starts it and waits until it says it is ready; started() tells.
    explicit PrometheusServer(std::uint16_t targetPort);

    bool started() const { return m_ready; }

    // Waits until an instant query gives exactly one sample, of value
    // `expected`; false if the deadline passed first (the last answer is
    // then in lastAnswer()).
    bool waitForValue(const std::string& query, double expected, std::chrono::milliseconds deadline);
    // Waits until the query gives no sample at all.
    bool waitForNothing(const std::string& query, std::chrono::milliseconds deadline);

    const std::string& lastAnswer() const { return m_lastAnswer; }

private:
    // The values of the samples an instant query gives; none when the
    // server did not answer.
    std::optional<std::vector<double>> query(const std::string& expression);

    ScratchFolder m_folder;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
    bool m_ready = false;
    std::string m_lastAnswer;
};
