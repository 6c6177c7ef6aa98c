// Gzip members (RFC 1952 framing around a deflate body) for packed files, backups and
// the resource module, read from memory or the DescriptionStream into files and written
// from files into the DescriptionStream.
//
// Member as written: 1F 8B, 08, flags 0, time 0, extra flags (4 at level 1, 2 at level 9,
// else 0), OS 0x0B, deflate data, CRC-32 and length (little-endian). On reading, the
// first 10 bytes are skipped (a member whose flags announce optional header fields is
// refused), the deflate data inflated and the trailer checked. At level 0 the data is
// stored raw, without framing.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/platform.h"
#include "winapi/types.h"

// Level of what is written: 0 stored raw, 1 to 10 deflate effort (initially 5).
extern int CompressionLevel;
// A level from 0 to 10 becomes CompressionLevel; any other value sets 5.
void SetCompressionLevel(int level);

// The level at which package members are read: they are always deflated members.
constexpr int PackageDataLevel = 5;

// Creates targetPath (always created, archive attribute) and inflates the gzip member
// block[0..length) into it (length 0: an empty file). 1 on success, with the open file
// handed back through openFileOut when it is not null (else closed); 0 on failure (the
// partial file stays).
int ExtractMemoryToFile(const void* block, winapi::DWORD length, const char* targetPath,
                        BufferedFile** openFileOut);

// Extracts length stream bytes from the absolute stream position offset of
// OpenDescriptionHandle into targetPath. storedLevel is the level the data was written
// at: 0 for data stored raw, any other value for a gzip member (package members:
// PackageDataLevel; uninstall data: the level recorded with the record). A non-zero
// time becomes the file's last-write time; attributes other than 0 and all ones are set
// (with the archive bit) when restoreAttributes. 1 on success, 0 on failure.
int ExtractFromDescription(winapi::DWORD offset, winapi::DWORD length, winapi::DWORD timeHigh,
                           winapi::DWORD timeLow, winapi::DWORD attributes,
                           const char* targetPath, int storedLevel, bool restoreAttributes);

// Inflation ahead, for packages of many files: members of an open package file that
// extraction will soon ask for (in that order) are read as stored and inflated by a few
// worker threads while the files before them are made and written. ExtractFromDescription
// of exactly such a member (same file, stream position and length, a non-zero level)
// then writes what was inflated, with the same writes, progress and failures as an
// inflation in place; members not announced, damaged or too large are inflated in place.
struct MemberRange {
    winapi::DWORD offset;  // absolute stream position
    winapi::DWORD length;  // stream bytes
};
// How many members of the records that follow to pass to InflateAhead now (0 while
// enough are waiting); those already announced among them are passed by.
size_t InflateAheadRoom();
void InflateAhead(BufferedFile* file, const std::vector<MemberRange>& members);
// Drops every member announced (the package file is closed or replaced).
void ForgetInflatedAhead();

// Compresses sourcePath at CompressionLevel into OpenDescriptionHandle at the current
// stream position, which is first made a seek position. Gives the stream offset and
// length written, the source's last-write time and its attributes (0 when unreadable).
int CompressIntoDescription(winapi::DWORD* offsetOut, winapi::DWORD* lengthOut,
                            winapi::DWORD* timeHighOut, winapi::DWORD* timeLowOut,
                            winapi::DWORD* attributesOut, const char* sourcePath);

// The member CompressIntoDescription writes for data at level (0 to 10), made in memory.
// It touches no process-wide state, so that several threads may compress at once (each
// keeps its deflate state between calls). False when the engine fails.
bool CompressToMember(const void* data, size_t length, int level, std::vector<winapi::BYTE>* member);

// A check, as the data comes, that compressing it at level (1 to 10) gives exactly the
// member bytes stored (as CompressIntoDescription would write them): StartMemberCheck,
// FeedMemberCheck with the data in order and in any pieces, then MemberCheckMatches. A
// level that differs stops costing deflate work at its first different output. One check
// at a time per thread; stored must stay in place until the answer.
void StartMemberCheck(int level, const std::vector<winapi::BYTE>* stored);
void FeedMemberCheck(const winapi::BYTE* data, size_t n);
bool MemberCheckMatches();

// Writes a member made by CompressToMember from sourcePath into OpenDescriptionHandle as
// CompressIntoDescription would have written it: at the current stream position, first
// made a seek position, with the source's last-write time and attributes.
int WriteMemberIntoDescription(const std::vector<winapi::BYTE>& member, winapi::DWORD* offsetOut,
                               winapi::DWORD* lengthOut, winapi::DWORD* timeHighOut,
                               winapi::DWORD* timeLowOut, winapi::DWORD* attributesOut,
                               const char* sourcePath);

// Whether compressing sourcePath at level (0 to 10) gives exactly the length stream bytes
// at the stream position offset of OpenDescriptionHandle, as CompressIntoDescription
// would have written them there. The output is compared as it comes, so a level that
// differs costs little more than its first deflate block.
bool MemberMatchesLevel(winapi::DWORD offset, winapi::DWORD length, const char* sourcePath, int level);
