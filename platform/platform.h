// Platform helpers: the private heap, ANSI text helpers (double-byte aware), version
// comparison, the BufferedFile, one-call file-system questions and the canonical form
// of paths.
#pragma once
#include <cstddef>
#include <cstdint>

#include "winapi/types.h"

// ---------------------------------------------------------------- heap and texts

// Zero-filled block from the private heap, or null.
void* HeapAllocZero(size_t size);
// Block from the private heap whose bytes the caller fills (they are not zeroed), or
// null. Freed with HeapFreeBlock like any other block.
void* HeapAllocBlock(size_t size);
// Returns a block to the private heap; null is ignored.
void HeapFreeBlock(void* block);
// New copy of text on the private heap; null for a null text or a failed allocation.
char* DuplicateText(const char* text);

// First / last character of text whose first byte is c, or null. The text is walked
// character by character, so the trail byte of a double-byte character never matches.
char* FindChar(const char* text, int c);
char* FindLastChar(const char* text, int c);

// Whole-text match: '*' any run of characters, '?' exactly one character, anything else
// must equal the text's byte (case counts).
bool WildcardMatch(const char* pattern, const char* text);

// Version comparison results.
constexpr int VersionNewer = 0x96;
constexpr int VersionSame = 0x97;
constexpr int VersionOlder = 0x98;

// VersionSame, VersionNewer (a is newer than b) or VersionOlder. Digit runs compare as
// numbers (1.10 is newer than 1.9), other bytes as signed 8-bit values.
int CompareVersions(const char* a, const char* b);
// code VersionNewer: a not older than reference; VersionSame: a the same;
// VersionOlder: a not newer; any other code: true.
bool MatchVersion(const char* a, const char* reference, int code);

// Copy of text with a CR put before every LF, in a static buffer of 5120 bytes (valid
// until the next call; a longer result is cut at a character boundary); null gives null.
constexpr size_t ExpandLineBreaksCapacity = 5120;
const char* ExpandLineBreaks(const char* text);
// The same into out, capacity bytes (at least 1): the result is cut at a character
// boundary so that it and its NUL fit. Its length.
size_t ExpandLineBreaksInto(const char* text, char* out, size_t capacity);

// ---------------------------------------------------------------- BufferedFile

constexpr winapi::DWORD BufferedFileTag = 0x5FA92E00u;
constexpr winapi::DWORD BufferedFileBufferSize = 8192;
constexpr winapi::DWORD BufferedFileFirstChunk = 512;
// Requests above this size go to the file directly.
constexpr winapi::DWORD BufferedFileDirectLimit = 1023;

// A buffered handle over a Win32 file with its own logical position.
struct BufferedFile {
    winapi::DWORD tag;          // BufferedFileTag while live
    winapi::HANDLE handle;
    winapi::DWORD position;     // logical position: where the caller's next read or write happens
    winapi::DWORD chunk;        // size of the next buffer fill: 512 after open or seek, then 8192
    int32_t pushback;           // character pushed back by UngetChar, with bit 16 set; 0 when none
    bool dirty;                 // buffer holds output not yet written
    bool canRead;
    bool canWrite;
    bool writeMode;             // buffer holds output (else input)
    winapi::BYTE buffer[BufferedFileBufferSize];
    winapi::DWORD bufferPos;    // next byte in the buffer
    winapi::DWORD bufferEnd;    // end of valid input, or the buffer size in write mode
};

// What OpenBufferedFile returns when the file cannot be opened (all ones).
inline BufferedFile* const INVALID_BUFFERED_FILE =
    reinterpret_cast<BufferedFile*>(static_cast<intptr_t>(-1));

// CreateFile arguments; a new BufferedFile, or INVALID_BUFFERED_FILE.
BufferedFile* OpenBufferedFile(const char* path, winapi::DWORD access, winapi::DWORD share,
                               winapi::LPSECURITY_ATTRIBUTES security,
                               winapi::DWORD disposition, winapi::DWORD flags,
                               winapi::HANDLE templateFile);
// Flushes, closes the handle and frees the object; true only when flushing and closing
// both succeeded. An object without the tag or handle gives false.
bool CloseBufferedFile(BufferedFile* file);
// True with *count = bytes delivered (possibly fewer than n); false on failure or at the
// end of the file.
bool ReadBufferedFile(BufferedFile* file, void* destination, winapi::DWORD n,
                      winapi::DWORD* count);
// True with *count = bytes taken (possibly fewer than n); false on failure.
bool WriteBufferedFile(BufferedFile* file, const void* source, winapi::DWORD n,
                       winapi::DWORD* count);
// Reads on until n bytes are delivered, the file ends or a read fails; the number
// delivered.
winapi::DWORD ReadBufferedFileFully(BufferedFile* file, void* destination, winapi::DWORD n);
// Writes on until all n bytes are taken; false at the first failed write.
bool WriteBufferedFileFully(BufferedFile* file, const void* source, winapi::DWORD n);
// method FILE_BEGIN, FILE_CURRENT or FILE_END; the new logical position (low 32 bits) or
// all ones. high may be null (0).
winapi::DWORD SeekBufferedFile(BufferedFile* file, winapi::LONG offset, winapi::LONG* high,
                               winapi::DWORD method);
bool FlushBufferedFile(BufferedFile* file);
// Next byte 0..255, or -1 at the end or on failure.
int GetChar(BufferedFile* file);
// Pushes one byte back; a second push before it is read again is refused (false).
bool UngetChar(BufferedFile* file, int c);
// One line into buffer (LF kept when it fits, tabs expanded to columns of 8); null at
// the end of the file.
char* ReadLineBufferedFile(BufferedFile* file, char* buffer, winapi::DWORD capacity);
// Writes text with every LF as CR LF; the number of text characters written before a
// failure, or the whole length.
winapi::DWORD WriteTextBufferedFile(BufferedFile* file, const char* text);
// Wrap GetFileTime / SetFileTime: 1 success, 0 failure, -1 for an object without the tag
// or handle. The outputs of Get are zeroed first; Set writes pending output first so that
// the time set is the one that stays.
int GetBufferedFileTime(BufferedFile* file, winapi::FILETIME* creation,
                        winapi::FILETIME* access, winapi::FILETIME* write);
int SetBufferedFileTime(BufferedFile* file, const winapi::FILETIME* creation,
                        const winapi::FILETIME* access, const winapi::FILETIME* write);

// ---------------------------------------------------------------- file-system questions

bool FileExists(const char* path);
bool DirectoryExists(const char* path);
// Low 32 bits of the size of an existing file, all ones otherwise.
winapi::DWORD GetFileSizeByName(const char* path);
bool GetFileTimesByName(const char* path, winapi::FILETIME* creation,
                        winapi::FILETIME* access, winapi::FILETIME* write);
// True only when the file exists and an open for read and write without sharing fails
// with a sharing violation.
bool IsFileInUse(const char* path);
// FileVersion text of the file's version resource (first translation), in a static
// buffer valid until the next call; null when there is none.
const char* GetFileVersionText(const char* path);
void CreateFolder(const char* path);
void RemoveFolder(const char* path);

// ---------------------------------------------------------------- object system

// CoInitialize unless this module already holds it; ReleaseCom gives it back. Used
// around each shortcut and around the shell's folder browser.
void InitialiseCom();
void ReleaseCom();
// Whether InitialiseCom is in force.
bool ComInitialised();

// ---------------------------------------------------------------- canonical paths

// Absolute, local where possible, upper-case, short names. 1 with the result in out,
// or 0 (out then holds an empty text).
int CanonicalizePath(const char* path, char* out, winapi::DWORD capacity);
// The same path with the long names the directories list.
int LongPathForm(const char* path, char* out, winapi::DWORD capacity);
// The same path with short (8.3) names, upper-case.
int ShortPathForm(const char* path, char* out, winapi::DWORD capacity);
// Upper-case copy with "." and ".." elements resolved (never above the root).
int RemoveDotSegments(const char* path, char* out, winapi::DWORD capacity);
// Both canonicalise (260 characters) and the forms are equal ignoring case.
bool PathsEqual(const char* a, const char* b);
