#pragma once

#include <cstdio>
#include <memory>

struct CliOptions;
struct ReadingRecord;
struct Verdict;
struct WatchedSensor;
class MetricsExporter;

// Where watch hands each read besides its output: the monitoring systems its
// options name (--metrics). Each is started before the first read and
// stopped with watch.
class WatchPublishers {
public:
    // Starts what `options` asks for, saying on `err` where each listens;
    // throws std::runtime_error naming what could not start.
    WatchPublishers(const CliOptions& options, std::FILE* err);
    ~WatchPublishers();

    WatchPublishers(const WatchPublishers&) = delete;
    WatchPublishers& operator=(const WatchPublishers&) = delete;

    // A read of `sensor` ended with `verdict`.
    void readEnded(const WatchedSensor& sensor, const ReadingRecord& record, const Verdict& verdict);
    // `sensor` was not read: offline, or the port lost.
    void notRead(const WatchedSensor& sensor);

private:
    std::unique_ptr<MetricsExporter> m_metrics;
};
