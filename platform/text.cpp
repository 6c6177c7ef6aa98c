// The ANSI text helpers: copies on the private heap, character search, wildcard match,
// version comparison, line-break expansion. Texts may hold double-byte characters of the
// machine's code page; they are walked character by character.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// Length in bytes of the character at p (0 at the end of the text). A lead byte followed
// by the terminator counts as one byte, so no walk ever steps past the end.
inline size_t CharLength(const char* p) {
    if (*p == 0) return 0;
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != 0) return 2;
    return 1;
}

}  // namespace

char* DuplicateText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    // Every byte of the copy, the terminator included, is written here: no zero-fill.
    char* copy = static_cast<char*>(HeapAllocBlock(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

char* FindChar(const char* text, int c) {
    if (!text) return nullptr;
    const char first = static_cast<char>(c);
    for (const char* p = text; *p; p += CharLength(p))
        if (*p == first) return const_cast<char*>(p);
    return nullptr;
}

char* FindLastChar(const char* text, int c) {
    if (!text) return nullptr;
    const char first = static_cast<char>(c);
    const char* found = nullptr;
    for (const char* p = text; *p; p += CharLength(p))
        if (*p == first) found = p;
    return const_cast<char*>(found);
}

namespace {

// Copies n bytes of text into out at *used, as far as capacity allows, never ending
// inside a double-byte character.
void AppendCut(char* out, size_t capacity, size_t* used, const char* text, size_t n) {
    for (const char* p = text; p < text + n && *p;) {
        size_t l = CharLength(p);
        if (*used + l >= capacity) break;
        std::memcpy(out + *used, p, l);
        *used += l;
        p += l;
    }
    out[*used] = 0;
}

}  // namespace

void ShortenDisplayPath(const char* path, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = 0;
    if (!path) return;
    size_t used = 0;
    const char* last = FindLastChar(path, '\\');
    const char* cut = nullptr;  // the last backslash among the first 45 characters
    if (std::strlen(path) >= 55 && last) {
        int count = 0;
        const char* p = path;
        for (; *p && count < 45; p += CharLength(p), ++count) {
            if (p == last) break;
            if (*p == '\\') cut = p;
        }
        if (p == last) cut = nullptr;  // the walk reached the file name: nothing to leave out
    }
    if (!cut) {
        AppendCut(out, capacity, &used, path, std::strlen(path));
        return;
    }
    AppendCut(out, capacity, &used, path, static_cast<size_t>(cut - path));
    AppendCut(out, capacity, &used, "\\...\\", 5);
    AppendCut(out, capacity, &used, last + 1, std::strlen(last + 1));
}

// '*' tries the longest run first, then shorter ones. Whether a text matches does not
// depend on the order in which the runs are tried, so the walk below keeps only the
// latest star and the text position it stood at: it retries from there with one more
// character taken by the star. This needs no recursion and at most
// pattern length x text length steps, whatever the pattern.
bool WildcardMatch(const char* pattern, const char* text) {
    if (!pattern || !text) return false;
    const char* p = pattern;
    const char* t = text;
    const char* starPattern = nullptr;  // just after the latest '*'
    const char* starText = nullptr;     // text position the star's run ends at
    while (*t) {
        size_t tl = CharLength(t);
        if (*p == '*') {
            while (*p == '*') ++p;
            starPattern = p;
            starText = t;
            continue;
        }
        size_t pl = CharLength(p);
        if (*p == '?' || (pl == tl && pl != 0 && std::memcmp(p, t, pl) == 0)) {
            p += pl;
            t += tl;
            continue;
        }
        if (!starPattern) return false;
        // Let the star take one more character and try again.
        starText += CharLength(starText);
        t = starText;
        p = starPattern;
    }
    while (*p == '*') ++p;
    return *p == 0;
}

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs at a and b as unsigned numbers of any length and moves both
// past them. Negative: a smaller.
int CompareDigitRuns(const char*& a, const char*& b) {
    while (*a == '0' && IsDigit(a[1])) ++a;
    while (*b == '0' && IsDigit(b[1])) ++b;
    const char* ea = a;
    const char* eb = b;
    while (IsDigit(*ea)) ++ea;
    while (IsDigit(*eb)) ++eb;
    int result = 0;
    if (ea - a != eb - b)
        result = (ea - a) < (eb - b) ? -1 : 1;
    else
        result = std::memcmp(a, b, static_cast<size_t>(ea - a));
    a = ea;
    b = eb;
    return result;
}

}  // namespace

int CompareVersions(const char* a, const char* b) {
    if (!a) return b ? VersionNewer : VersionSame;
    if (!b) return VersionOlder;
    for (;;) {
        if (*a == 0 && *b == 0) return VersionSame;
        if (IsDigit(*a) && IsDigit(*b)) {
            int r = CompareDigitRuns(a, b);
            if (r < 0) return VersionOlder;
            if (r > 0) return VersionNewer;
            continue;
        }
        signed char ca = static_cast<signed char>(*a);
        signed char cb = static_cast<signed char>(*b);
        if (ca != cb) return ca < cb ? VersionOlder : VersionNewer;
        if (IsDBCSLeadByte(static_cast<BYTE>(*a))) {
            signed char ta = static_cast<signed char>(a[1]);
            signed char tb = static_cast<signed char>(b[1]);
            if (ta != tb) return ta < tb ? VersionOlder : VersionNewer;
        }
        a += CharLength(a);
        b += CharLength(b);
    }
}

bool MatchVersion(const char* a, const char* reference, int code) {
    int r = CompareVersions(a, reference);
    switch (code) {
    case VersionNewer: return r != VersionOlder;
    case VersionSame: return r == VersionSame;
    case VersionOlder: return r != VersionNewer;
    default: return true;
    }
}

size_t ExpandLineBreaksInto(const char* text, char* result, size_t capacity) {
    size_t out = 0;
    for (const char* p = text; *p;) {
        size_t n = CharLength(p);
        size_t need = (n == 1 && *p == '\n') ? 2 : n;
        if (out + need >= capacity) break;  // keep room for the terminator
        if (need == 2 && n == 1) result[out++] = '\r';
        std::memcpy(result + out, p, n);
        out += n;
        p += n;
    }
    result[out] = 0;
    return out;
}

const char* ExpandLineBreaks(const char* text) {
    static char result[ExpandLineBreaksCapacity];
    if (!text) return nullptr;
    ExpandLineBreaksInto(text, result, sizeof result);
    return result;
}
