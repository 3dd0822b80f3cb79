// Writing one entry of an initialisation ("profile") file, the way the
// system's profile service does:
//
//   [section]
//   key=value
//
// Section and key names are matched without regard to the case of ASCII
// letters and to blanks around them. An existing entry's line is replaced by
// "key=value"; a missing key is added after the last entry of its section; a
// missing section is added, with the entry, at the end of the file. Every
// other line stays byte for byte as it was, line ends included.
#pragma once

#include <string>

// The file's text with the entry set.
std::string SetProfileEntry(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value);
