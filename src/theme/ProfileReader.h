// The reader of theme files.
//
// A theme is a text file of "key = value" lines under section headers such as
// "[Theme]". ProfileReader answers where a section starts and what a key's
// value is. Names match by prefix, without regard to ASCII case, and a key is
// searched for circularly within the current section, starting where the
// previous lookup stopped: lookups made in the order the file lists the keys
// read one line each.
//
// The file is read in binary mode on every platform and a carriage return
// directly before a line feed is dropped, so a theme written with CR LF line
// ends reads the same everywhere.
#pragma once

#include <cstdint>
#include <cstdio>

class ProfileReader {
public:
    static constexpr int kLineSize = 512;  // 511 characters and a NUL

    std::FILE* file = nullptr;
    char line[kLineSize] = {};     // the last line read
    char section[kLineSize] = {};  // the bracketed name of the last section sought
    int32_t lineNumber = 1;        // 1 + line-feed-terminated lines read since open or rewind

    ProfileReader() = default;
    ~ProfileReader();
    ProfileReader(const ProfileReader&) = delete;
    ProfileReader& operator=(const ProfileReader&) = delete;

    // Closes any open file and opens `path`; true if it is open.
    bool Open(const char* path);
    // Rewinds and reads up to the header "[name]" (or `name` as given when it
    // starts with '['); afterwards the reader stands on the line after it.
    bool FindSection(const char* name);
    // The value of the first entry matching `key`, searched from the current
    // position to the end of the section and then from its first line up to
    // where the search began. `out` must take 510 bytes; it is untouched on
    // false.
    bool GetString(const char* key, char* out);
    // The decimal number at the start of the key's value (0.0 when the value
    // does not begin with one), in single precision; untouched on false.
    bool GetNumber(const char* key, float* out);
    // True if a file was open.
    bool Close();

    // Reads the next line into `line` (at most 511 characters; a ';' starts a
    // comment that runs to the end of the physical line).
    void ReadLine();
    // True when the shorter text is not empty and begins the longer one,
    // ASCII letters compared without regard to case.
    static bool Match(const char* a, const char* b);

private:
    bool lineCut_ = false;  // the last line stopped at the 511-character limit

    int NextChar();
    void CountLine();
    bool AtEnd() const;
};
