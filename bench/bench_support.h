#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

double microsecondsOf(BenchClock::duration duration);
double millisecondsOf(BenchClock::duration duration);

// Order statistics of a set of samples. The p99 is the smallest sample that
// at least 99 % of the samples do not exceed.
struct Summary {
    std::size_t count = 0;
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

Summary summarize(std::vector<double> samples);

// "median 123.4 µs, p99 150.2 µs, min ..., max ... (n = 1000)"
std::string describe(const Summary& summary, const char* unit, int decimals = 1);

// The process as a whole, from getrusage and /proc/self/stat.
struct ProcessUsage {
    double userSeconds = 0;
    double systemSeconds = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    // utime + stime in clock ticks, as the kernel accounts them.
    long ticks = 0;
};

ProcessUsage processUsage();

// One thread of this process, from /proc/self/task/<tid>/.
struct ThreadUsage {
    int tid = 0;
    std::string name;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    // Time on a CPU, from schedstat.
    std::uint64_t runNanoseconds = 0;
};

std::vector<ThreadUsage> threadUsage();

// Per thread, what happened between two snapshots (threads present in both).
std::vector<ThreadUsage> threadUsageSince(const std::vector<ThreadUsage>& before,
                                          const std::vector<ThreadUsage>& after);

// A line of the summary block that scripts/bench.sh collects.
void printFigure(const std::string& name, const std::string& text);
