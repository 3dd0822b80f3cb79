#include "install/ProfileWriter.h"

#include <cstddef>
#include <vector>

namespace {

struct Line {
    size_t begin;  // first character
    size_t end;    // one past the last character, line end excluded
    size_t next;   // start of the next line (after the line end)
};

std::vector<Line> SplitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t contentEnd = end;
        if (contentEnd > begin && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        lines.push_back({begin, contentEnd, next});
        begin = next;
    }
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text, size_t begin, size_t end)
{
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The name of a "[name]" line, or false when the line is no section header.
bool SectionName(const std::string& text, const Line& line, std::string& name)
{
    size_t p = line.begin;
    while (p < line.end && IsBlank(text[p])) {
        ++p;
    }
    if (p == line.end || text[p] != '[') {
        return false;
    }
    const size_t close = text.find(']', p + 1);
    if (close == std::string::npos || close >= line.end) {
        return false;
    }
    name = Trim(text, p + 1, close);
    return true;
}

// The key of a "key=value" line, or false for blank lines, comments and
// lines without '='.
bool KeyName(const std::string& text, const Line& line, std::string& key)
{
    const std::string content = Trim(text, line.begin, line.end);
    if (content.empty() || content[0] == ';') {
        return false;
    }
    const size_t equals = text.find('=', line.begin);
    if (equals == std::string::npos || equals >= line.end) {
        return false;
    }
    key = Trim(text, line.begin, equals);
    return true;
}

}  // namespace

std::string SetProfileEntry(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value)
{
    const std::vector<Line> lines = SplitLines(text);
    // New lines end the way the file's lines do.
    const std::string newline =
        (!lines.empty() && lines[0].end < text.size() && text[lines[0].end] == '\r') ? "\r\n" : "\n";
    const std::string entry = key + "=" + value;

    // The first section of that name, and in it the first entry of that key.
    size_t i = 0;
    std::string name;
    while (i < lines.size() && !(SectionName(text, lines[i], name) && EqualNoCase(name, section))) {
        ++i;
    }
    if (i == lines.size()) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') {
            out += newline;
        }
        return out + "[" + section + "]" + newline + entry + newline;
    }

    size_t lastContent = i;  // the section's last line that is not blank
    for (size_t j = i + 1; j < lines.size(); ++j) {
        if (SectionName(text, lines[j], name)) {
            break;
        }
        std::string found;
        if (KeyName(text, lines[j], found) && EqualNoCase(found, key)) {
            return text.substr(0, lines[j].begin) + entry + text.substr(lines[j].end);
        }
        if (!Trim(text, lines[j].begin, lines[j].end).empty()) {
            lastContent = j;
        }
    }

    const Line& after = lines[lastContent];
    std::string out = text.substr(0, after.next);
    if (text[after.next - 1] != '\n') {  // the file's last line, without a line end
        out += newline;
    }
    return out + entry + newline + text.substr(after.next);
}
