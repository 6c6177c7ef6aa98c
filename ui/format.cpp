// Formatting of message texts with their arguments, as the Windows formatting function
// does it for the placeholders the catalogue uses ("%s", "%d", "%04d", "%02d", ...).
//
// The arguments arrive as pointer-sized integers, so the conversions are done here rather
// than by the C library's variadic printf: a text that holds more placeholders than its
// caller passed takes 0 for the missing ones, and a null text prints "(null)", so that a
// damaged or foreign catalogue text can never read beyond the arguments.
#include <cstring>
#include <string>

#include "ui/ui.h"
#include "winapi/system.h"

namespace {

void AppendPadded(std::string* out, const std::string& body, int width, bool left, char pad) {
    int fill = width - static_cast<int>(body.size());
    if (fill <= 0) {
        *out += body;
        return;
    }
    if (left) {
        *out += body;
        out->append(static_cast<size_t>(fill), ' ');
    } else if (pad == '0' && !body.empty() && body[0] == '-') {
        *out += '-';
        out->append(static_cast<size_t>(fill), '0');
        out->append(body, 1, std::string::npos);
    } else {
        out->append(static_cast<size_t>(fill), pad);
        *out += body;
    }
}

std::string Digits(unsigned long long v, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v % base]);
        v /= base;
    } while (v);
    return s;
}

// Length of at most max bytes of text, not ending inside a double-byte character.
size_t CutLength(const char* text, size_t max) {
    size_t n = 0;
    while (text[n] && n < max) {
        size_t step = (winapi::IsDBCSLeadByte(static_cast<winapi::BYTE>(text[n])) && text[n + 1]) ? 2 : 1;
        if (n + step > max) break;
        n += step;
    }
    return n;
}

}  // namespace

int FormatMessageText(char* out, size_t capacity, const char* format, intptr_t arg1, intptr_t arg2,
                      intptr_t arg3) {
    const intptr_t args[3] = {arg1, arg2, arg3};
    return FormatMessageTextArgs(out, capacity, format, args, 3);
}

int FormatMessageTextArgs(char* out, size_t capacity, const char* format, const intptr_t* args, int count) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!format) return 0;
    int next = 0;
    auto take = [&]() -> intptr_t { return next < count ? args[next++] : 0; };

    std::string result;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            if (winapi::IsDBCSLeadByte(static_cast<winapi::BYTE>(*p)) && p[1]) result += *p++;
            result += *p++;
            continue;
        }
        const char* start = p++;
        bool left = false, alternate = false;
        char pad = ' ';
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') pad = '0';
            else if (*p == '#') alternate = true;
            else break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
        }
        if (width > 1024) width = 1024;
        while (*p == 'l' || *p == 'h' || *p == 'w') ++p;
        switch (*p) {
            case 's': {
                const char* text = reinterpret_cast<const char*>(take());
                if (!text) text = "(null)";
                size_t n = precision >= 0 ? CutLength(text, static_cast<size_t>(precision)) : std::strlen(text);
                AppendPadded(&result, std::string(text, n), width, left, ' ');
                break;
            }
            case 'c': {
                char c = static_cast<char>(take());
                AppendPadded(&result, std::string(1, c), width, left, ' ');
                break;
            }
            case 'd':
            case 'i': {
                long long v = static_cast<int32_t>(take());
                std::string body = v < 0 ? "-" + Digits(static_cast<unsigned long long>(-v), 10, false)
                                         : Digits(static_cast<unsigned long long>(v), 10, false);
                AppendPadded(&result, body, width, left, left ? ' ' : pad);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long v = static_cast<uint32_t>(take());
                unsigned base = *p == 'u' ? 10 : 16;
                std::string body = Digits(v, base, *p == 'X');
                if (alternate && base == 16 && v) body = (*p == 'X' ? "0X" : "0x") + body;
                AppendPadded(&result, body, width, left, left ? ' ' : pad);
                break;
            }
            case '%': result += '%'; break;
            case 0:
                result.append(start);  // a lone '%' at the end stays as it is
                p = start + std::strlen(start);
                continue;
            default:
                // An unknown conversion is copied as it stands, without taking an argument.
                result.append(start, static_cast<size_t>(p - start) + 1);
                break;
        }
        ++p;
    }
    size_t n = CutLength(result.c_str(), capacity - 1);
    std::memcpy(out, result.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
}
