#include "tests/support/line_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

class Grammar {
public:
    explicit Grammar(const std::string& line) : m_line(line) {}

    LinePoint point()
    {
        LinePoint point;
        point.measurement = token(", ", "measurement");
        while (take(',')) {
            const std::string key = token("=", "tag key");
            expect('=');
            const std::string value = token(", ", "tag value");
            if (!point.tags.emplace(key, value).second)
                fail("tag " + key + " twice");
        }
        expect(' ');
        do {
            const std::string key = token("=", "field key");
            expect('=');
            if (!point.fields.emplace(key, fieldValue()).second)
                fail("field " + key + " twice");
        } while (take(','));
        if (take(' ')) {
            const std::string digits = m_line.substr(m_at);
            m_at = m_line.size();
            point.nanoseconds = integer(digits, "timestamp");
        }
        if (m_at != m_line.size())
            fail("unexpected text");
        return point;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + " at column " + std::to_string(m_at + 1));
    }

    bool take(char c)
    {
        if (m_at < m_line.size() && m_line[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected '") + c + "'");
    }

    // Up to the first unescaped character of `ends`; a backslash before one
    // of the separators (comma, equals sign, space) or a backslash stands
    // for that character.
    std::string token(const std::string& ends, const char* what)
    {
        std::string text;
        while (m_at < m_line.size() && ends.find(m_line[m_at]) == std::string::npos) {
            if (m_line[m_at] == '\n')
                fail("line end inside a line");
            if (m_line[m_at] == '\\' && m_at + 1 < m_line.size() &&
                std::string_view(", =\\").find(m_line[m_at + 1]) != std::string_view::npos)
                ++m_at;
            text += m_line[m_at++];
        }
        if (text.empty())
            fail(std::string("empty ") + what);
        return text;
    }

    std::int64_t integer(const std::string& digits, const char* what) const
    {
        if (digits.empty() || digits.find_first_not_of("-0123456789") != std::string::npos)
            fail(std::string("bad ") + what + " '" + digits + "'");
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        if (errno != 0 || *end != '\0')
            fail(std::string("bad ") + what + " '" + digits + "'");
        return value;
    }

    LinePoint::Field fieldValue()
    {
        if (take('"')) {
            std::string text;
            for (;;) {
                if (m_at >= m_line.size())
                    fail("unterminated string");
                const char c = m_line[m_at++];
                if (c == '"')
                    return text;
                if (c == '\\' && m_at < m_line.size() && (m_line[m_at] == '"' || m_line[m_at] == '\\'))
                    text += m_line[m_at++];
                else
                    text += c;
            }
        }
        const std::size_t end = m_line.find_first_of(", ", m_at);
        const std::string text = m_line.substr(m_at, end == std::string::npos ? std::string::npos : end - m_at);
        m_at += text.size();
        if (text == "t" || text == "T" || text == "true" || text == "True" || text == "TRUE")
            return true;
        if (text == "f" || text == "F" || text == "false" || text == "False" || text == "FALSE")
            return false;
        if (!text.empty() && text.back() == 'i')
            return integer(text.substr(0, text.size() - 1), "integer");
        if (text.empty() || text.find_first_not_of("-+.0123456789eE") != std::string::npos)
            fail("bad field value '" + text + "'");
        char* numberEnd = nullptr;
        const double value = std::strtod(text.c_str(), &numberEnd);
        if (*numberEnd != '\0')
            fail("bad float '" + text + "'");
        return value;
    }

    const std::string& m_line;
    std::size_t m_at = 0;
};

} // namespace

std::optional<LinePoint> parseLinePoint(const std::string& line, std::string& error)
{
    try {
        return Grammar(line).point();
    } catch (const std::runtime_error& failure) {
        error = failure.what();
        return std::nullopt;
    }
}
