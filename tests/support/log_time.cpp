#include "log_time.h"

#include <cstdio>
#include <ctime>

long long logTimeMilliseconds(const std::string& time)
{
    std::tm fields{};
    int millis = 0;
    if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millis) != 7)
        return 0;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return static_cast<long long>(::timegm(&fields)) * 1000 + millis;
}
