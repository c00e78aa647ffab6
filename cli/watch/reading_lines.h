#pragma once

#include <string>

#include "exchange/reading_sink.h"
#include "record/reading_formats.h"

class LineOutput;

// watch's lines: each reading as one line in the format asked, to its
// output, the CSV's header in front where it is due. A write that fails
// ends the lines; the source asks written() after each reading.
class ReadingLines : public ReadingSink {
public:
    ReadingLines(LineOutput& output, RecordFormat format);

    // Writes the reading's line, unless an earlier write failed.
    void take(const Reading& reading) override;

    // False once a write failed, errno then set by it (LineOutput says why).
    bool written() const { return m_written; }

private:
    LineOutput& m_output;
    RecordFormat m_format;
    // The line being written, kept for the next one's room.
    std::string m_line;
    bool m_written = true;
};
