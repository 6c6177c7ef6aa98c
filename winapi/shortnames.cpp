// Stable 8.3 short names, stored in the user.SWSHORT extended attribute of each file.
#include "winapi/shortnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "winapi/machine.h"
#include "winapi/paths_internal.h"
#include "winapi/system.h"

namespace winapi::shortname {

namespace {

// Cuts text to at most max bytes without splitting a double-byte character.
std::string CutChars(const std::string& text, size_t max) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = pathint::NextCharIndex(text, i);
        // A double-byte character that would cross the limit is dropped whole: with max 6, five
        // single bytes followed by a double-byte character put next at 7, so five bytes are kept.
        if (next > max) break;
        i = next;
    }
    return text.substr(0, i);
}

// Removes what a short name cannot hold: blanks and dots go, "+,;=[]" become '_'.
std::string CleanPart(std::string_view part) {
    std::string out;
    for (size_t i = 0; i < part.size();) {
        size_t next = pathint::NextCharIndex(part, i);
        if (next - i == 1) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            // This test has to come before NotInShortName, which is also true for blanks and dots
            // and would turn them into '_' instead of dropping them.
            if (c == ' ' || c == '.') {
                i = next;
                continue;
            }
            out += NotInShortName(c) ? '_' : static_cast<char>(c);
        } else {
            out.append(part.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

}  // namespace

// Takes the number out of stored, builds the short name of longAnsi with that number and compares.
// "LONGFI~2.TXT" fits "long file name.txt" (parts LONGFI and TXT, n = 2) but no longer fits once
// the file is called "other.txt". Whether the number is free in the folder is not looked at here.
bool StoredFits(const std::string& stored, const std::string& longAnsi) {
    if (stored.empty() || !IsValidShortName(stored)) return false;
    size_t tilde = stored.rfind('~');
    if (tilde == std::string::npos) return false;
    size_t dot = stored.find('.', tilde);
    std::string digits = stored.substr(tilde + 1, dot == std::string::npos ? std::string::npos : dot - tilde - 1);
    // Six digits at most keep std::stoul and the cast in range. A leading zero is refused because
    // MakeShortName does not write one, which rules out number 0 as well.
    if (digits.empty() || digits.size() > 6 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::string base, ext;
    ShortNameParts(longAnsi, &base, &ext);
    return MakeShortName(base, ext, static_cast<unsigned>(std::stoul(digits))) == stored;
}

// strchr also finds the terminating NUL of its list, so a zero byte counts as not allowed too.
bool NotInShortName(unsigned char c) { return c == ' ' || std::strchr("+,;=[]", c) != nullptr || c == '.'; }

bool IsValidShortName(std::string_view ansi) {
    if (ansi == "." || ansi == "..") return true;
    if (ansi.empty()) return false;
    size_t baseLen = 0, extLen = 0;
    bool dot = false;
    for (size_t i = 0; i < ansi.size();) {
        size_t next = pathint::NextCharIndex(ansi, i);
        if (next - i == 1) {
            unsigned char c = static_cast<unsigned char>(ansi[i]);
            if (c == '.') {
                // A second dot, or one at the start, has no place in an 8.3 name.
                if (dot || i == 0) return false;
                dot = true;
                i = next;
                continue;
            }
            if (NotInShortName(c) || pathint::InvalidNameChar(c)) return false;
        }
        (dot ? extLen : baseLen) += next - i;
        i = next;
    }
    // The limits count bytes, so a double-byte character uses up two of the eight or three.
    if (baseLen == 0 || baseLen > 8 || extLen > 3) return false;
    // A trailing dot with nothing after it, as in "NAME.", is not valid.
    return !(dot && extLen == 0);
}

void ShortNameParts(std::string_view ansi, std::string* base, std::string* ext) {
    // Leading dots are skipped before the last dot is looked for, so ".profile" gives base
    // "PROFIL" and no extension rather than an empty base.
    size_t start = 0;
    while (start < ansi.size() && (ansi[start] == '.' || ansi[start] == ' ')) ++start;
    std::string_view s = ansi.substr(start);
    size_t lastDot = std::string_view::npos;
    for (size_t i = 0; i < s.size(); i = pathint::NextCharIndex(s, i))
        if (s[i] == '.') lastDot = i;
    std::string_view basePart = lastDot == std::string_view::npos ? s : s.substr(0, lastDot);
    std::string_view extPart = lastDot == std::string_view::npos ? std::string_view() : s.substr(lastDot + 1);
    *base = FoldCase(CutChars(CleanPart(basePart), 6));
    *ext = FoldCase(CutChars(CleanPart(extPart), 3));
    if (base->empty()) *base = "_";
}

std::string MakeShortName(const std::string& base, const std::string& ext, unsigned n) {
    std::string suffix = "~" + std::to_string(n);
    // The number takes its room from the base: n = 12345 makes a suffix of six bytes, so "LONGFI"
    // becomes "LO~12345". A suffix of eight bytes or more leaves no base at all.
    std::string b = CutChars(base, suffix.size() >= 8 ? 0 : 8 - suffix.size());
    std::string out = b + suffix;
    if (!ext.empty()) out += "." + ext;
    return out;
}

}  // namespace winapi::shortname
