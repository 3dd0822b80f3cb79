#include "theme/ProfileReader.h"

#include "files/FileAccess.h"

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxLineChars = ProfileReader::kLineSize - 1;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number at the start of `text` after white space, as the C
// library's atof reads it in the "C" locale: optional sign, digits with an
// optional fraction, optional exponent. Hexadecimal, "inf" and "nan" are not
// decimal numbers and give 0.0, and the result does not depend on the
// process's locale (a desktop toolkit may have switched it to one that writes
// a decimal comma).
double ParseDecimal(const char* text)
{
    const char* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    char number[ProfileReader::kLineSize];
    size_t n = 0;
    const char* decimalPoint = std::localeconv()->decimal_point;
    const size_t pointLength = (decimalPoint && *decimalPoint) ? std::strlen(decimalPoint) : 0;
    // Room for the digits and one locale decimal point of any length.
    const size_t capacity = sizeof number - 1 - (pointLength > 1 ? pointLength - 1 : 0);
    auto put = [&](char c) {
        if (n < capacity) {
            number[n++] = c;
        }
    };

    if (*p == '+' || *p == '-') {
        put(*p++);
    }
    bool digits = false;
    while (IsDigit(*p)) {
        put(*p++);
        digits = true;
    }
    if (*p == '.') {
        ++p;
        if (pointLength > 0) {
            for (size_t i = 0; i < pointLength; ++i) {
                put(decimalPoint[i]);
            }
        } else {
            put('.');
        }
        while (IsDigit(*p)) {
            put(*p++);
            digits = true;
        }
    }
    if (!digits) {
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') {
            ++e;
        }
        if (IsDigit(*e)) {
            put(*p++);
            if (*p == '+' || *p == '-') {
                put(*p++);
            }
            while (IsDigit(*p)) {
                put(*p++);
            }
        }
    }
    number[n] = '\0';
    return std::strtod(number, nullptr);
}

}  // namespace

ProfileReader::~ProfileReader()
{
    Close();
}

bool ProfileReader::Open(const char* path)
{
    Close();
    lineNumber = 1;
    lineCut_ = false;
    if (path == nullptr) {
        return false;
    }
    // Only a regular file: a FIFO or a device would make the read wait.
    file = OpenForReading(path);
    return file != nullptr;
}

bool ProfileReader::Close()
{
    lineNumber = 1;
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    file = nullptr;
    return true;
}

// One character as a text-mode stream would deliver it: a CR directly before
// an LF is dropped; any other CR is kept.
int ProfileReader::NextChar()
{
    int c = std::fgetc(file);
    if (c == '\r') {
        const int next = std::fgetc(file);
        if (next == '\n') {
            return '\n';
        }
        if (next == EOF) {
            // The CR is the file's last character: it is delivered now and the
            // end is reported by the next read, as a text-mode stream does.
            std::clearerr(file);
        } else {
            std::ungetc(next, file);
        }
    }
    return c;
}

// Saturates rather than overflowing on an absurdly long file.
void ProfileReader::CountLine()
{
    if (lineNumber < INT32_MAX) {
        ++lineNumber;
    }
}

bool ProfileReader::AtEnd() const
{
    return file == nullptr || std::feof(file) || std::ferror(file);
}

void ProfileReader::ReadLine()
{
    std::memset(line, 0, sizeof line);
    lineCut_ = false;
    if (file == nullptr) {
        return;
    }
    int stored = 0;
    for (;;) {
        const int c = NextChar();
        if (c == EOF) {
            break;
        }
        if (c == '\n') {
            CountLine();
            break;
        }
        if (c == ';') {
            int skipped;
            do {
                skipped = NextChar();
            } while (skipped != EOF && skipped != '\n');
            if (skipped == '\n') {
                CountLine();
            }
            break;
        }
        line[stored++] = static_cast<char>(c);
        if (stored == kMaxLineChars) {
            lineCut_ = true;
            break;
        }
    }
    line[stored] = '\0';
}

bool ProfileReader::Match(const char* a, const char* b)
{
    const size_t lengthA = std::strlen(a);
    const size_t lengthB = std::strlen(b);
    const size_t shorter = lengthA < lengthB ? lengthA : lengthB;
    if (shorter == 0) {
        return false;
    }
    for (size_t i = 0; i < shorter; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool ProfileReader::FindSection(const char* name)
{
    // `name` may be `section` itself (GetString seeks its current section
    // again), so the new name is built apart first.
    char wanted[kLineSize] = {};
    if (name == nullptr) {
        name = "";
    }
    if (name[0] == '[') {
        std::strncpy(wanted, name, sizeof wanted - 1);
    } else {
        const size_t length = std::strlen(name);
        const size_t room = sizeof wanted - 3;  // '[', ']' and the NUL
        const size_t copied = length < room ? length : room;
        wanted[0] = '[';
        std::memcpy(wanted + 1, name, copied);
        wanted[copied + 1] = ']';
        wanted[copied + 2] = '\0';
    }
    std::memcpy(section, wanted, sizeof section);

    lineNumber = 1;
    if (file == nullptr) {
        return false;
    }
    std::rewind(file);
    for (;;) {
        ReadLine();
        if (Match(line, section)) {
            return true;
        }
        if (AtEnd()) {
            return false;
        }
    }
}

bool ProfileReader::GetString(const char* key, char* out)
{
    if (file == nullptr || key == nullptr || out == nullptr) {
        return false;
    }
    const int32_t start = lineNumber;
    bool wrapped = false;

    ReadLine();
    bool found = Match(line, key);
    while (!found) {
        if (wrapped && lineNumber >= start) {
            return false;  // every line of the section has been examined
        }
        if (line[0] == '[' || AtEnd()) {
            if (wrapped) {
                // The section ended again before the starting line came
                // round: the search began outside the section (after a failed
                // FindSection or past a section's end), and every line of the
                // section has been seen. Without this stop the search would
                // wrap forever.
                return false;
            }
            FindSection(section);
            wrapped = true;
        }
        ReadLine();
        found = Match(line, key);
    }

    if (lineCut_) {
        return false;
    }
    const char* equals = static_cast<const char*>(std::memchr(line, '=', kMaxLineChars));
    if (equals == nullptr) {
        return false;
    }
    const char* value = equals + 1;
    while (IsSpace(*value)) {
        ++value;
    }
    size_t length = std::strlen(value);
    while (length > 0 && IsSpace(value[length - 1])) {
        --length;
    }
    std::memcpy(out, value, length);
    out[length] = '\0';
    return true;
}

bool ProfileReader::GetNumber(const char* key, float* out)
{
    char value[kLineSize];
    if (!GetString(key, value)) {
        return false;
    }
    if (out != nullptr) {
        *out = static_cast<float>(ParseDecimal(value));
    }
    return true;
}
