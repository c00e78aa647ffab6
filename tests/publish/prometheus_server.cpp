#include "tests/publish/prometheus_server.h"

#include "tests/publish/local_http.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at the server: it scrapes once a second.
constexpr std::chrono::milliseconds kPollInterval{100};

} // namespace

PrometheusServer::PrometheusServer(std::uint16_t targetPort) : m_port(freeLocalPort())
{
    if (!m_folder.made() || m_port == 0)
        return;
    std::ofstream(m_folder.file("prometheus.yml")) << "global:\n"
                                                      "  scrape_interval: 1s\n"
                                                      "scrape_configs:\n"
                                                      "  - job_name: thermo-rtu\n"
                                                      "    static_configs:\n"
                                                      "      - targets: ['127.0.0.1:"
                                                   << targetPort << "']\n";
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"prometheus", "--config.file=" + m_folder.file("prometheus.yml"),
                                 "--storage.tsdb.path=" + m_folder.file("data"),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(m_port), "--log.level=warn"});
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (m_process->started() && Clock::now() < end) {
        if (httpGet(m_port, "/-/ready")) {
            m_ready = true;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::optional<std::vector<double>> PrometheusServer::query(const std::string& expression)
{
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(expression));
    const std::optional<std::string> body = httpGet(m_port, "/api/v1/query?query=" + encoded.toStdString());
    if (!body)
        return std::nullopt;
    m_lastAnswer = *body;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(*body)).object();
    std::vector<double> values;
    // Each sample's value is [time, "text"].
    for (const QJsonValue& sample : answer["data"]["result"].toArray())
        values.push_back(sample["value"][1].toString().toDouble());
    return values;
}

bool PrometheusServer::waitForValue(const std::string& expression, double expected, std::chrono::milliseconds deadline)
{
    const Clock::time_point end = Clock::now() + deadline;
    do {
        const std::optional<std::vector<double>> values = query(expression);
        if (values && values->size() == 1 && values->front() == expected)
            return true;
        std::this_thread::sleep_for(kPollInterval);
    } while (Clock::now() < end);
    return false;
}

bool PrometheusServer::waitForNothing(const std::string& expression, std::chrono::milliseconds deadline)
{
    const Clock::time_point end = Clock::now() + deadline;
    do {
        const std::optional<std::vector<double>> values = query(expression);
        if (values && values->empty())
            return true;
        std::this_thread::sleep_for(kPollInterval);
    } while (Clock::now() < end);
    return false;
}
