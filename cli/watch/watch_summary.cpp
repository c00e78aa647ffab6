#include "cli/watch/watch_summary.h"

#include "cli/commands.h"
#include "record/reading_formats.h"

void WatchSummary::add(const Verdict& verdict, std::optional<std::chrono::microseconds> turnaround)
{
    ++m_reads;
    const bool byCode = verdict.kind == Verdict::Kind::Exception || verdict.kind == Verdict::Kind::OtherAddress;
    ++m_byKind[{verdict.kind, byCode ? verdict.code : 0}];
    if (turnaround)
        m_turnarounds.add(*turnaround);
}

void WatchSummary::addNotRead(const std::string& why)
{
    ++m_notRead[why];
}

void WatchSummary::print(std::FILE* to, const std::string& prefix) const
{
    std::string kinds;
    for (const auto& [kind, count] : m_byKind) {
        kinds +=
            (kinds.empty() ? ": " : ", ") + countedVerdictText({kind.first, kind.second}) + ' ' + std::to_string(count);
    }
    std::string notRead;
    for (const auto& [why, count] : m_notRead)
        notRead += (notRead.empty() ? "; not read: " : ", ") + why + ' ' + std::to_string(count);
    std::fprintf(to, "%sreads %llu%s%s\n", prefix.c_str(), static_cast<unsigned long long>(m_reads), kinds.c_str(),
                 notRead.c_str());
    if (m_turnarounds.count() == 0) {
        std::fprintf(to, "%sturnaround: no answers\n", prefix.c_str());
        return;
    }
    std::fprintf(to, "%sturnaround min %s, median %s, p99 %s, max %s\n", prefix.c_str(),
                 durationText(m_turnarounds.min()).c_str(), durationText(m_turnarounds.quantile(0.5)).c_str(),
                 durationText(m_turnarounds.quantile(0.99)).c_str(), durationText(m_turnarounds.max()).c_str());
}
