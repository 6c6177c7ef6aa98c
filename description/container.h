// The description file container shared by packages and uninstall data: a 256-byte text
// header carrying the payload length and CRC-32, followed by the DescriptionStream, a
// scrambled byte stream with a filler byte at every position p where p mod 512 = 511.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "winapi/types.h"

// ---------------------------------------------------------------- layout

constexpr winapi::DWORD DescriptionLengthOffset = 0xF8;   // big-endian payload length (0: to the end)
constexpr winapi::DWORD DescriptionCrcOffset = 0xFC;      // big-endian CRC-32 of the stored payload
constexpr winapi::DWORD DescriptionPayloadOffset = 0x100;
// Payload length recorded as 0: read to the end of the file, at most this many bytes.
constexpr winapi::DWORD DescriptionUnrecordedLength = 0x0FFFFFFF;

constexpr const char DescriptionProgramVersion[] = "3.0.11";
// The magic that opens the header record, stored with a one-byte length code whatever
// the format version.
constexpr char DescriptionMagic[] = "QFSetwrightPackage";
constexpr winapi::DWORD DescriptionMagicLength = sizeof DescriptionMagic - 1;
constexpr const char InstallationKindText[] = "Installation Description File";
constexpr const char UninstallationKindText[] = "Uninstallation Description File";

// ---------------------------------------------------------------- stream state

// File offset of the container start: 0 for a file of its own, the rounded stub size for
// a package appended to the program.
extern winapi::DWORD DescriptionBase;
// Absolute file offset of the next payload byte.
extern winapi::DWORD StreamPosition;
// Running key of the scrambler.
extern winapi::BYTE StreamKey;
// (major << 16) + (minor << 8) + patch of the open file; selects the string length rule.
extern winapi::DWORD FormatVersion;
// Path of the open uninstall data file; empty while a package is open.
extern char DescriptionFileName[winapi::MAX_PATH];
// The open description file, INVALID_BUFFERED_FILE when none.
extern BufferedFile* OpenDescriptionHandle;
// Path of the uninstall data file opened or created last; empty when none.
extern char UninstallDataPath[winapi::MAX_PATH];

// ---------------------------------------------------------------- scrambler
// One definition for every reader and writer of description files, the package builder
// included. stored = (plain + key) mod 256; after every stored byte (fillers included)
// the key becomes ((A * stored + B) XOR (position + C) XOR (A * key)) mod 256; a seek to
// position p sets the key to SeekStreamKey(p).

constexpr winapi::BYTE StreamKeyMultiplier = 0x6D;   // A
constexpr winapi::BYTE StreamKeyAddend = 0xC5;       // B
constexpr winapi::BYTE StreamPositionAddend = 0x3B;  // C

inline winapi::BYTE NextStreamKey(winapi::BYTE key, winapi::BYTE stored, winapi::DWORD position) {
    return static_cast<winapi::BYTE>(
        ((StreamKeyMultiplier * stored + StreamKeyAddend) ^ (position + StreamPositionAddend) ^
         (StreamKeyMultiplier * key)) & 0xFF);
}

inline winapi::BYTE SeekStreamKey(winapi::DWORD position) {
    winapi::DWORD x = position * 0x9E3779B1u;
    x ^= x >> 15;
    return static_cast<winapi::BYTE>((x >> 24) ^ (x >> 8) ^ 0xA5);
}

inline bool IsFillerPosition(winapi::DWORD position) { return (position & 0x1FF) == 0x1FF; }

// ---------------------------------------------------------------- length codes
// From format 2.0.0: n 0..239 one byte; 240..3567 two bytes (first 0xF0..0xFC); 3824..200431
// three bytes (first 0xFD..0xFF). Lengths 3568..3823 have no code a reader decodes.
// Before 2.0.0: one byte, 0..255.

constexpr winapi::DWORD LengthCodeFormat = 0x20000;
constexpr winapi::DWORD MaxDescriptionStringLength = 0x30EEF;

// Writes the code of n for a file of formatVersion into out; its size (1 to 3), or 0 when
// n has no code in that format.
int EncodeLengthCode(winapi::DWORD n, winapi::DWORD formatVersion, winapi::BYTE out[3]);
// Size of the code whose first byte is first (1 to 3).
int LengthCodeSize(winapi::BYTE first, winapi::DWORD formatVersion);
// n of a complete code (LengthCodeSize(bytes[0]) bytes).
winapi::DWORD DecodeLengthCode(const winapi::BYTE* bytes, winapi::DWORD formatVersion);

// ---------------------------------------------------------------- stream operations

// Positions below DescriptionBase + 0x100 are raised to it. Moves the file, sets
// StreamPosition and resets StreamKey; returns the position set.
winapi::DWORD SeekDescription(BufferedFile* file, winapi::DWORD position);
winapi::DWORD TellDescription();
// Plain byte 0..255, or -1 when the file yields no byte. A filler byte that does not
// decode to 0 closes the file and ends the process with the damaged-file report.
int ReadDescriptionByte(BufferedFile* file);
// The damaged-file report for the description file being read: closes file (and forgets
// it as OpenDescriptionHandle), then the damaged-package report, or for uninstall data
// the question whether to delete the damaged file. Never returns.
[[noreturn]] void ReportDamagedDescription(BufferedFile* file);
// 1 on success, 0 when the file write fails.
int WriteDescriptionByte(BufferedFile* file, winapi::BYTE b);
// Big-endian; failed bytes are not detected.
winapi::DWORD ReadDescriptionU32(BufferedFile* file);
// Stops at the first failed byte; 1, or 0 when a byte could not be written.
int WriteDescriptionU32(BufferedFile* file, winapi::DWORD value);
// n, the full stored length; buffer holds the first min(n, capacity - 1) bytes and NUL.
// Capacity 0 reads nothing and returns 0.
winapi::DWORD ReadDescriptionString(BufferedFile* file, char* buffer, winapi::DWORD capacity);
// The same string as a new block of the private heap, NUL-terminated: the first
// min(n, capacity - 1) bytes (zero where the file yields none), the rest read and
// dropped. Null for capacity 0 (nothing is read) or a failed allocation (the string is
// read all the same).
char* ReadDescriptionText(BufferedFile* file, winapi::DWORD capacity);
// Length code (format 2.0.0 and later) and bytes. 1 on success; 0 when n has no code
// (above 0x30EEF, or 3568 to 3823: nothing is written) or a write fails.
int WriteDescriptionBytes(BufferedFile* file, const void* bytes, winapi::DWORD n);
// The same with the length code of formatVersion (for writers of older formats).
int WriteDescriptionBytesForVersion(BufferedFile* file, const void* bytes, winapi::DWORD n,
                                    winapi::DWORD formatVersion);
// A null text is written as length 0.
int WriteDescriptionString(BufferedFile* file, const char* text);
// The same with the length code of formatVersion.
int WriteDescriptionStringForVersion(BufferedFile* file, const char* text, winapi::DWORD formatVersion);
// Unscrambled at the file's current position (text header only); bytes written, 0 on failure.
winapi::DWORD WriteRawText(BufferedFile* file, const char* text);

// Block forms of the byte operations, for packed file data: the same bytes, key and
// positions as n single-byte calls. Read gives the number of bytes delivered (fewer at
// the end of the file); Write gives 1, or 0 at the first failed write.
winapi::DWORD ReadDescriptionBlock(BufferedFile* file, void* destination, winapi::DWORD n);
int WriteDescriptionBlock(BufferedFile* file, const void* source, winapi::DWORD n);

// ---------------------------------------------------------------- container

// Starts a container at the file's current position: the text header lines with the kind
// text, zero bytes up to DescriptionBase + 0x100, then SeekDescription(file, 0).
// 1, or 0 when a write failed (the padding then ends there).
int WriteDescriptionTextHeader(BufferedFile* file, const char* kindText);
// Checks the recorded length and CRC-32 of the payload, with the progress display and
// the cancel poll; 1 and the stream at the first payload byte, or 0.
int CheckDescriptionIntegrity(BufferedFile* file);
// Writes the length and CRC-32 of everything from DescriptionBase + 0x100 to the end of
// the file into the header; 1 on success, 0 when a read or write failed.
int SealDescription(BufferedFile* file);

// ---------------------------------------------------------------- uninstall data files

// Closes any open description file, then opens path for reading as OpenDescriptionHandle;
// when that fails, the file of the same name in "<backupRootFolder>\Backups" (the root
// folder of the header's BackupComponent; null or empty: no second place). On success
// DescriptionFileName and UninstallDataPath take the path opened; 1, or 0 with
// OpenDescriptionHandle INVALID_BUFFERED_FILE.
int OpenUninstallDataFile(const char* path, const char* backupRootFolder);
// Closes OpenDescriptionHandle and marks the file at UninstallDataPath read-only and archive.
void CloseUninstallDataFile();
