/*
 * Turns raw timings into order statistics and reads what the process and its threads have used
 * from getrusage and /proc. The usage counters are running totals, so a measurement takes a
 * snapshot before and after the work; threadUsageSince() subtracts them thread by thread.
 * describe() and printFigure() turn results into text.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

double microsecondsOf(BenchClock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

double millisecondsOf(BenchClock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes the samples by value because it sorts them; the caller's order stays as it was.
Summary summarize(std::vector<double> samples)
{
    Summary summary;
    summary.count = samples.size();
    // No samples give all zeros; the code below divides by n and reads the first and last element.
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    double sum = 0;
    for (const double sample : samples)
        sum += sample;
    summary.mean = sum / static_cast<double>(n);
    summary.min = samples.front();
    summary.max = samples.back();
    // Five samples give samples[2]; four give the mean of samples[1] and samples[2].
    summary.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // The rank counts from 1, the index from 0: 150 samples give 148.5, rounded up to rank 149,
    // hence samples[148]. Below 100 samples the rank equals n, so the p99 is the maximum.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    summary.p99 = samples[std::max<std::size_t>(rank, 1) - 1];
    return summary;
}

std::string describe(const Summary& summary, const char* unit, int decimals)
{
    char text[256];
    std::snprintf(text, sizeof text, "median %.*f %s, p99 %.*f %s, min %.*f, max %.*f (n = %zu)", decimals,
                  summary.median, unit, decimals, summary.p99, unit, decimals, summary.min, decimals, summary.max,
                  summary.count);
    return text;
}

ProcessUsage processUsage()
{
    ProcessUsage usage;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    usage.userSeconds = static_cast<double>(self.ru_utime.tv_sec) + static_cast<double>(self.ru_utime.tv_usec) / 1e6;
    usage.systemSeconds = static_cast<double>(self.ru_stime.tv_sec) + static_cast<double>(self.ru_stime.tv_usec) / 1e6;
    usage.voluntarySwitches = self.ru_nvcsw;
    usage.involuntarySwitches = self.ru_nivcsw;

    // Fields 14 and 15 of stat, counted after the command name's closing
    // parenthesis (the name may hold blanks).
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The search runs from the end because the name may itself hold a parenthesis. Adding 2 skips
    // the parenthesis and the blank after it, so the first field read is number 3, where the loop
    // starts counting.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    usage.ticks = utime + stime;
    return usage;
}

namespace {

long statusValue(const std::string& statusText, const std::string& key)
{
    // The newline ties the key to the start of a line: "voluntary_ctxt_switches" is also the tail
    // of "nonvoluntary_ctxt_switches". A missing key counts as 0.
    const std::size_t at = statusText.find("\n" + key + ":");
    if (at == std::string::npos)
        return 0;
    // The 2 stands for the newline and the colon; stol skips the blanks before the number.
    return std::stol(statusText.substr(at + key.size() + 2));
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    // Read to the end of the stream, since files under /proc report a size of 0. A file that
    // cannot be opened gives an empty string.
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<ThreadUsage> threadUsage()
{
    std::vector<ThreadUsage> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and ".."; the other entries are named by thread id, which stoi relies on
        // below.
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        ThreadUsage thread;
        thread.tid = std::stoi(entry->d_name);
        thread.name = fileText(dir + "/comm");
        if (!thread.name.empty() && thread.name.back() == '\n')
            thread.name.pop_back();
        // The added newline lets statusValue() match a key on the first line too.
        const std::string status = "\n" + fileText(dir + "/status");
        thread.voluntarySwitches = statusValue(status, "voluntary_ctxt_switches");
        thread.involuntarySwitches = statusValue(status, "nonvoluntary_ctxt_switches");
        std::istringstream schedstat(fileText(dir + "/schedstat"));
        // The first number is the time on a CPU; if the file is empty, the count stays 0.
        schedstat >> thread.runNanoseconds;
        threads.push_back(thread);
    }
    ::closedir(tasks);
    // readdir promises no order; sorting by id makes snapshots list threads alike.
    std::sort(threads.begin(), threads.end(), [](const ThreadUsage& a, const ThreadUsage& b) { return a.tid < b.tid; });
    return threads;
}

std::vector<ThreadUsage> threadUsageSince(const std::vector<ThreadUsage>& before,
                                          const std::vector<ThreadUsage>& after)
{
    std::vector<ThreadUsage> since;
    for (const ThreadUsage& later : after) {
        const auto earlier = std::find_if(before.begin(), before.end(),
                                          [&](const ThreadUsage& thread) { return thread.tid == later.tid; });
        // A thread started after the first snapshot has no base to subtract. One that has ended is
        // missing from `after`, so the loop never meets it.
        if (earlier == before.end())
            continue;
        ThreadUsage delta = later;
        delta.voluntarySwitches -= earlier->voluntarySwitches;
        delta.involuntarySwitches -= earlier->involuntarySwitches;
        delta.runNanoseconds -= earlier->runNanoseconds;
        since.push_back(delta);
    }
    return since;
}

void printFigure(const std::string& name, const std::string& text)
{
    std::printf("FIGURE %s: %s\n", name.c_str(), text.c_str());
    // Into a pipe or file stdout is fully buffered; flushing brings each line out at once.
    std::fflush(stdout);
}
