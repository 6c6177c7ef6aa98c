#include "platform/run_log.h"
#include "winapi/layer_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "winapi/system.h"

namespace {

int g_logFd = -1;
bool g_opened = false;

// Catalogue texts handed out last, by address (LoadMessageText has four slots; a few
// more entries leave room for a catalogue that keeps more).
struct NotedText {
    const char* text;
    winapi::DWORD id;
};
NotedText g_noted[8];

std::string Escaped(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (unsigned char c : line) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// One line with time and process id, written with one call so that lines of processes
// sharing the file do not mix.
void WriteRaw(const std::string& body) {
    if (g_logFd < 0) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()));
    std::string line = head + body + "\n";
    size_t off = 0;
    while (off < line.size()) {
        ssize_t n = write(g_logFd, line.data() + off, line.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

// The last line of every process that opened the log. Runs from the run-time's exit with
// the full code given to exit (ExitProcess passes its 32-bit code on unchanged).
void LogExit(int status, void*) {
    unsigned code = static_cast<unsigned>(status);
    char body[64];
    std::snprintf(body, sizeof body, "exit code %u (0x%X)", code, code);
    WriteRaw(body);
}

std::string Formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

void OpenRunLog() {
    if (g_opened) return;
    g_opened = true;
    const char* path = getenv("SETWRIGHT_LOG");
    if (!path || !*path) return;
    g_logFd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_logFd < 0) {
        std::fprintf(stderr, "Setwright: cannot open the log %s\n", path);
        return;
    }
    on_exit(LogExit, nullptr);
    winapi::SetLayerLogSink([](const char* line) { LogLine("%s", line); });
}

bool RunLogEnabled() { return g_logFd >= 0; }


void LogLine(const char* format, ...) {
    if (g_logFd < 0) return;
    va_list args;
    va_start(args, format);
    std::string text = Formatted(format, args);
    va_end(args);
    WriteRaw(Escaped(winapi::AnsiToUtf8(text)));
}

void LogHostLine(const char* format, ...) {
    if (g_logFd < 0) return;
    va_list args;
    va_start(args, format);
    std::string text = Formatted(format, args);
    va_end(args);
    WriteRaw(Escaped(text));
}

void LogMessageShown(winapi::DWORD id, const char* text, int answer) {
    if (g_logFd < 0) return;
    LogLine("message %u answer %d: %s", static_cast<unsigned>(id), answer, text ? text : "");
}

void NoteMessageText(const char* text, winapi::DWORD id) {
    if (!text) return;
    for (NotedText& n : g_noted) {
        if (n.text == text) {
            n.id = id;
            return;
        }
    }
    for (NotedText& n : g_noted) {
        if (!n.text) {
            n = {text, id};
            return;
        }
    }
    // Full: the oldest entry goes.
    for (size_t i = 1; i < sizeof g_noted / sizeof g_noted[0]; ++i) g_noted[i - 1] = g_noted[i];
    g_noted[sizeof g_noted / sizeof g_noted[0] - 1] = {text, id};
}

winapi::DWORD MessageIdOfText(const char* text) {
    if (!text) return 0;
    for (const NotedText& n : g_noted)
        if (n.text == text) return n.id;
    return 0;
}
