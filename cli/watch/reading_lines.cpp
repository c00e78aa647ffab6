#include "cli/watch/reading_lines.h"

#include "cli/watch/line_output.h"

ReadingLines::ReadingLines(LineOutput& output, RecordFormat format) : m_output(output), m_format(format)
{
    if (format == RecordFormat::Csv)
        m_output.setHeader(recordCsvHeader());
}

void ReadingLines::take(const Reading& reading)
{
    if (!m_written)
        return;
    m_line.clear();
    appendReadingLine(m_line, m_format, reading);
    m_written = m_output.writeLine(m_line);
}
