// setwright-inspect: shows what a package or an uninstall data file holds (container
// check, header, components, every record, packed members) as text or as the builder's
// JSON manifest, and extracts the packed files without installing anything.
//
// The file is read with the installer's own container, header and record readers; the
// load-time conversions of the installer (installer stamp, uninstaller copy) are not
// applied, so the records show as they are stored.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "compress/gzip.h"
#include "description/container.h"
#include "description/embedded_package.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "startup/patch_slot.h"
#include "tools/package_tools/tool_support.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using namespace package_tools;

namespace {

// Whether the record's packed content lies in this file. A release of a shared file
// (ExtractTempFile of kind 0x80, as uninstall data holds it) unpacks nothing: its offsets
// still name the package the file came from.
bool CarriesMember(const ActionRecord* r) {
    return IsPackedFileRecord(r->Type) && !(r->Type == ExtractTempFile && (r->ValueSize & 0xFF) == 0x80);
}

const char Usage[] =
    "usage: setwright-inspect [--json] [--code-page 1252|932] FILE\n"
    "       setwright-inspect --extract DIR [--code-page 1252|932] FILE\n"
    "\n"
    "Checks and shows a package or an uninstall data file (on its own or appended to a\n"
    "program). --json prints the builder's manifest form; --extract writes the packed\n"
    "files and DIR/manifest.json, from which setwright-pack rebuilds the package.\n"
    "Exit status: 0 sound, 1 damaged or refused, 2 bad arguments.\n";

// Thrown by the fatal-report hook: the reader found damage it cannot go past. The stream
// readers report only one kind, a filler byte that does not decode to 0, and close the
// file first; position is where the stream stood.
struct Damaged {
    std::string text;
    DWORD position;
};

void OnFatalReport(int, const char* text) { throw Damaged{text ? text : "", TellDescription()}; }

std::string FillerProblem(const Damaged& d) {
    char t[96];
    std::snprintf(t, sizeof t, "the filler byte at offset %u of the description stream is not 0",
                  static_cast<unsigned>(d.position));
    return t;
}

// What the check of a packed record's content (DataOffset, DataLength) found.
struct Member {
    DWORD size = 0, crc = 0;     // from the member's trailer (or of the raw bytes)
    std::string problem;         // empty when the member is sound
    std::vector<std::string> notes;  // what differs from the builder's framing but reads alike
    bool levelConfirmed = false;     // the level being found rebuilds it byte for byte
    std::string file;            // extracted host file, relative to the extract folder
};

struct Record {
    ActionRecord* r;
    Member member;
    DWORD dataStored;  // bytes of a registry data block the file holds (ValueSize declares more)
};

struct Inspection {
    std::string path, windowsPath;
    BufferedFile* file = INVALID_BUFFERED_FILE;  // reopened after a reader closed it on damage
    unsigned codePage = 1252;
    DWORD base = 0;
    DWORD stubSize = 0;
    DWORD recordedLength = 0, storedCrc = 0, fileLength = 0;
    bool containerSound = false;
    std::string containerProblem;
    char kind = 0;
    DWORD version = 0;
    PackageHeader* header = nullptr;
    size_t recordCount = 0;
    // The stream state at the first record, where each pass over the record list starts.
    DWORD recordsPosition = 0;
    BYTE recordsKey = 0;
    BufferedFile* memberFile = INVALID_BUFFERED_FILE;  // a second handle for the packed members
    std::string extract;                               // the extract folder, or empty
    std::vector<std::string> problems;  // what makes the file damaged or refused
    std::vector<std::string> notes;     // what is unusual but read by the installer alike
    int deflateLevel = 9;               // of the packed members, when the header does not say it
    // While the level is being found: the place in LevelPreference of the first level that
    // rebuilds every packed member met so far byte for byte.
    bool findingLevel = false;
    size_t levelChoice = 0;
    std::set<size_t> damagedMembers;  // records whose members are left out of the search

    // The header is the inspection's own heap block (records are freed pass by pass).
    Inspection() = default;
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;
    ~Inspection() { FreePackageHeader(header); }
};

DWORD BigEndian(const unsigned char* b) {
    return (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
}

std::string Hex32(DWORD v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", v);
    return t;
}

// A record code as the messages show it: "0xF1".
std::string CodeText(DWORD type) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%02X", static_cast<unsigned>(type));
    return t;
}

// ---------------------------------------------------------------- reading

// Whether the stream starts with the description magic.
bool ReadsDescriptionMagic(BufferedFile* file) {
    FormatVersion = 0;
    SeekDescription(file, 0);
    char magic[32];
    return ReadDescriptionString(file, magic, sizeof magic) == DescriptionMagicLength &&
           std::strcmp(magic, DescriptionMagic) == 0;
}

// Whether the file holds a sound container with the description magic at offset 0.
bool IsDescriptionAtStart(Inspection& in, const std::string& windowsPath) {
    BufferedFile* file = OpenBufferedFile(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_BUFFERED_FILE) return false;
    DescriptionBase = 0;
    const bool found = CheckDescriptionIntegrity(file) && ReadsDescriptionMagic(file);
    CloseBufferedFile(file);
    in.base = 0;
    return found;
}

// Where the container starts: 0 for a description file, the rounded stub size for a
// program that carries one (found by the installer's own probe).
bool FindContainer(Inspection& in, const std::string& windowsPath) {
    std::ifstream f(in.path, std::ios::binary);
    if (!f) {
        in.containerProblem = "cannot be read";
        return false;
    }
    std::string head(18, '\0');
    f.read(head.data(), 18);
    if (f.gcount() == 18 && head == "Quillfen Setwright") return true;

    // A program: its patch slot names the stub size. Programs stay below 16 MiB.
    f.clear();
    f.seekg(0);
    std::string start(0x01000000, '\0');
    f.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<size_t>(f.gcount()));
    const char tag[] = {SETWRIGHT_PATCH_SLOT_TAG_BYTES};
    size_t at = start.find(std::string(tag, sizeof tag));
    if (at == std::string::npos || at + PatchSlotSize > start.size()) {
        // The installer never interprets the text header: a description file whose header
        // another builder wrote is known by its sound container and magic.
        if (IsDescriptionAtStart(in, windowsPath)) return true;
        in.containerProblem = "is neither a description file nor a program that carries one";
        return false;
    }
    in.stubSize = StubSizeFromPatchSlotField(&start[at + PatchSlotTagSize]);
    std::snprintf(ModulePath, sizeof ModulePath, "%s", windowsPath.c_str());
    StubSize = in.stubSize;
    if (!ProbeEmbeddedPackage()) {
        in.containerProblem = in.stubSize == 0 ? "is a program that carries no package"
                                               : "is a program whose appended package cannot be found";
        return false;
    }
    in.base = DescriptionBase;
    return true;
}

void CheckContainer(Inspection& in, BufferedFile* file) {
    std::ifstream f(in.path, std::ios::binary | std::ios::ate);
    in.fileLength = static_cast<DWORD>(f.tellg());
    unsigned char trailer[8] = {};
    f.seekg(in.base + DescriptionLengthOffset);
    f.read(reinterpret_cast<char*>(trailer), 8);
    in.recordedLength = BigEndian(trailer);
    in.storedCrc = BigEndian(trailer + 4);
    if (CheckDescriptionIntegrity(file)) {
        in.containerSound = true;
        return;
    }
    if (f.gcount() != 8) {
        in.containerProblem = "damaged: the container header is cut off";
    } else {
        DWORD available = in.fileLength > in.base + DescriptionPayloadOffset
                              ? in.fileLength - in.base - DescriptionPayloadOffset
                              : 0;
        if (in.recordedLength != 0 && available < in.recordedLength)
            in.containerProblem = "damaged: the payload is " + std::to_string(available) +
                                  " bytes, the header records " + std::to_string(in.recordedLength);
        else
            in.containerProblem = "damaged: the CRC-32 of the payload does not match " + Hex32(in.storedCrc);
    }
}

// Magic, kind and version, read ahead so that a refusal gets its own words.
bool CheckStart(Inspection& in, BufferedFile* file) {
    if (!ReadsDescriptionMagic(file)) {
        in.problems.push_back("not a Setwright description: the magic is missing");
        return false;
    }
    int kind = ReadDescriptionByte(file);
    DWORD v = 0;
    for (int i = 0; i < 3; ++i) v = (v << 8) | static_cast<BYTE>(ReadDescriptionByte(file));
    in.kind = static_cast<char>(kind);
    in.version = v;
    if (kind != 'I' && kind != 'U') {
        in.problems.push_back("unknown container kind " + std::to_string(kind));
        return false;
    }
    if (v > NewestFormatVersion) {
        in.problems.push_back("format " + FormatVersionText(v) + " is newer than 3.0.2, the newest read");
        return false;
    }
    return true;
}

// Opens the inspected file as in.file: at the start, and again after a stream reader
// closed it on damage, so that the members can still be checked.
void OpenInspectedFile(Inspection& in) {
    in.file = OpenBufferedFile(in.windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool HasDataBlock(const ActionRecord* r, DWORD version) {
    for (BYTE f : RecordFields(r->Type, version, r->Param))
        if (f == FieldDataBlock) return true;
    return false;
}

// A registry data block keeps only the bytes the file stores: its ValueSize is what the
// record declares, and the installer's zero-filled copy of that size is not needed to
// show it, so memory stays bounded by the file's own size.
DWORD KeepStoredData(ActionRecord* r) {
    const DWORD stored = LastDataBlockStored;
    if (stored < r->ValueSize) {
        char* kept = static_cast<char*>(HeapAllocZero(stored + 1));
        std::memcpy(kept, r->Data, stored);
        HeapFreeBlock(r->Data);
        r->Data = kept;
    }
    return stored;
}

// One pass over the record list from its first record, as the installer's loader reads
// it: each record is handed to visit(record, index) and freed after, so that memory stays
// flat in the number of records; visit answers false to end the pass there. With report, what the pass meets that is refused or damaged goes
// into in.problems (and unusual data blocks into in.notes). The number of records read.
template <typename Visit>
size_t ForEachRecord(Inspection& in, bool report, Visit visit) {
    static char buffer[RecordStringCapacity];
    BufferedFile* const file = in.file;
    SeekDescription(file, in.recordsPosition);
    StreamKey = in.recordsKey;
    size_t index = 0;
    try {
        for (int type = ReadDescriptionByte(file); type > 0; type = ReadDescriptionByte(file), ++index) {
            ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
            r->Type = static_cast<DWORD>(type);
            r->Header = in.header;
            r->Origin = in.kind;
            int result = ReadRecordFields(file, r, buffer);
            if (result != RecordReadOk) {
                if (report)
                    in.problems.push_back(
                        "damaged: record " + std::to_string(index) + " " +
                        (result == RecordCodeNotInFile ? "has the code " + CodeText(r->Type) +
                                                             ", which may not appear in a file"
                         : result == RecordBlockTooLarge ? "holds registry data of 204800 bytes or more"
                                                         : "names a variable slot above 9"));
                FreeRecordList(r);
                return index;
            }
            DWORD stored = 0;
            if (HasDataBlock(r, in.version)) {
                stored = KeepStoredData(r);
                if (report && stored < r->ValueSize)
                    in.notes.push_back("record " + std::to_string(index) + " declares " +
                                       std::to_string(r->ValueSize) + " bytes of registry data and stores " +
                                       std::to_string(stored) + "; the installer fills the rest with zeros");
            }
            Record rec{r, {}, stored};
            const bool more = visit(rec, index);
            FreeRecordList(r);
            if (!more) return index + 1;
        }
    } catch (const Damaged& d) {
        if (report) in.problems.push_back("damaged: " + FillerProblem(d) + " (in record " + std::to_string(index) + ")");
        OpenInspectedFile(in);
    }
    return index;
}

// One record's part in the components as the installer's loader merges them, with what
// it would refuse; current is the component the records name at this point.
void CollectComponent(Inspection& in, const ActionRecord* r, size_t i, Component*& current) {
    {
        const std::string at = "record " + std::to_string(i) + ": ";
        auto empty = [](const char* t) { return !t || !*t; };
        switch (r->Type) {
        case BeginComponent:
            current = FindOrAddComponent(in.header, r->Text);
            break;
        case SetComponentVersion:
            if (empty(r->Text)) break;
            if (!current) {
                in.problems.push_back("refused: " + at + "sets a component version before any BeginComponent");
                break;
            }
            if (current->Version && !MatchVersion(r->Text, current->Version, static_cast<int>(current->VersionMatch)))
                in.problems.push_back("refused: " + at + "component version conflict (message 11054)");
            HeapFreeBlock(current->Version);
            current->Version = DuplicateText(r->Text);
            current->VersionMatch = r->Param;
            break;
        case SetComponentName:
            if (empty(r->Text)) break;
            if (!current) in.problems.push_back("refused: " + at + "names a component before any BeginComponent");
            else if (!current->DisplayName) current->DisplayName = DuplicateText(r->Text);
            break;
        case SetComponentLocation: {
            const char* name = r->Name && r->Name[0] == '*' ? r->Name + 1 : r->Name;
            if (empty(name) && empty(r->Data) && empty(r->SourcePath)) break;
            if (!current) {
                in.problems.push_back("refused: " + at + "locates a component before any BeginComponent");
                break;
            }
            struct {
                const char* text;
                char** field;
            } pairs[] = {{name, &current->LocationTemplate},
                         {r->Data, &current->LocationValue},
                         {r->SourcePath, &current->RequiredFile}};
            for (auto& p : pairs) {
                if (empty(p.text)) continue;
                if (empty(*p.field)) {
                    *p.field = DuplicateText(p.text);
                    if (p.field == &current->LocationTemplate)
                        current->LocationKind = r->Name[0] == '*' ? 'O' : static_cast<char>(r->Options);
                } else if (!EqualNoCase(*p.field, p.text)) {
                    in.problems.push_back("refused: " + at + "component location conflict (message 11054)");
                }
            }
            break;
        }
        default:
            break;
        }
    }
}

// The 10 bytes before the deflate data. The installer skips them unexamined, except that
// it refuses a member whose flags announce optional header fields (it would take them for
// deflate data); anything else that differs from the gzip framing is a note.
void CheckMemberFrame(const unsigned char frame[10], Member& m) {
    constexpr unsigned char OptionalFieldFlags = 0x02 | 0x04 | 0x08 | 0x10;
    if (frame[3] & OptionalFieldFlags) {
        m.problem = "has optional gzip header fields, which the installer cannot read";
        return;
    }
    if (frame[0] != 0x1F || frame[1] != 0x8B || frame[2] != 8) {
        char t[128];
        std::snprintf(t, sizeof t, "starts with %02X %02X %02X, not the gzip signature 1F 8B 08 "
                      "(the installer does not examine it)", frame[0], frame[1], frame[2]);
        m.notes.push_back(t);
    }
    if (frame[3] != 0) {
        char t[96];
        std::snprintf(t, sizeof t, "has the gzip flags 0x%02X, which announce no header field", frame[3]);
        m.notes.push_back(t);
    }
}

std::string SafeName(const char* text) {
    std::string name = text ? text : "";
    size_t cut = name.find_last_of("\\/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    std::string safe;
    for (char c : name)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (safe.empty() || safe == "." || safe == "..") safe = "data";
    return safe.substr(0, 64);
}

// The levels tried for a package whose header carries no builder's note (its author gave
// HeaderText1), in the order they are preferred: the builder's default first.
constexpr int LevelPreference[] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 10};

// The inflater and buffers of the member reader, kept from member to member.
struct MemberReader {
    z_stream z{};
    bool ready = false;
    std::vector<unsigned char> chunk, output;
};

z_stream* FreshInflater() {
    static MemberReader reader;
    if (!reader.ready) {
        if (inflateInit2(&reader.z, -MAX_WBITS) != Z_OK) return nullptr;
        reader.chunk.resize(65536);
        reader.output.resize(65536);
        reader.ready = true;
    } else if (inflateReset(&reader.z) != Z_OK) {
        return nullptr;
    }
    return &reader.z;
}

std::vector<unsigned char>& MemberChunk(size_t which) {
    static std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(65536),
                                                    std::vector<unsigned char>(65536)};
    return buffers[which];
}

// Reads (and with a target, writes out) a packed member through in.memberFile, checking
// its gzip framing, CRC-32 and length; a problem is left in m.problem. While the deflate
// level is being found, the member is compressed again at the level chosen so far as it
// is inflated, and compared with its stored bytes.
void ReadMember(Inspection& in, Record& rec, const std::string& target) {
    ActionRecord* r = rec.r;
    Member& m = rec.member;
    BufferedFile* const file = in.memberFile;
    const bool raw = in.kind == 'U' && in.header->BackupCompression == '0';
    // Relative to the container; the stored span is longer still by its filler bytes.
    const uint64_t end = uint64_t(in.base) + r->DataOffset + r->DataLength;
    if (r->DataOffset < DescriptionPayloadOffset || end > in.fileLength) {
        m.problem = "lies outside the file";
        return;
    }
    std::ofstream out;
    if (!target.empty()) {
        out.open(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            m.problem = "cannot write " + target;
            return;
        }
    }
    z_stream* z = raw ? nullptr : FreshInflater();
    if (!raw && !z) {
        m.problem = "cannot be inflated";
        return;
    }
    const bool checking = in.findingLevel && !raw && !target.empty();
    static std::vector<BYTE> stored;  // the member's bytes, for the level check
    stored.clear();
    if (checking) StartMemberCheck(LevelPreference[in.levelChoice], &stored);
    try {
        SeekDescription(file, in.base + r->DataOffset);
        std::vector<unsigned char>& chunk = MemberChunk(0);
        std::vector<unsigned char>& output = MemberChunk(1);
        DWORD remaining = r->DataLength;
        uLong crc = crc32(0L, Z_NULL, 0);
        uint64_t size = 0;
        bool started = false, finished = false;
        unsigned char frame[10];
        DWORD framed = 0;
        std::string trailer;
        while (remaining > 0) {
            DWORD want = remaining < chunk.size() ? remaining : static_cast<DWORD>(chunk.size());
            DWORD got = ReadDescriptionBlock(file, chunk.data(), want);
            if (got == 0) break;
            remaining -= got;
            if (checking) stored.insert(stored.end(), chunk.data(), chunk.data() + got);
            if (raw) {
                crc = crc32(crc, chunk.data(), got);
                size += got;
                if (out) out.write(reinterpret_cast<char*>(chunk.data()), got);
                continue;
            }
            DWORD pos = 0;
            while (!started && pos < got) {
                frame[framed++] = chunk[pos++];
                if (framed == 10) {
                    started = true;
                    CheckMemberFrame(frame, m);
                }
            }
            if (!m.problem.empty()) break;
            if (finished) {
                trailer.append(reinterpret_cast<char*>(chunk.data()) + pos, got - pos);
                continue;
            }
            z->next_in = chunk.data() + pos;
            z->avail_in = got - pos;
            while (z->avail_in > 0 && !finished) {
                z->next_out = output.data();
                z->avail_out = static_cast<uInt>(output.size());
                int rc = inflate(z, Z_NO_FLUSH);
                DWORD produced = static_cast<DWORD>(output.size() - z->avail_out);
                crc = crc32(crc, output.data(), produced);
                size += produced;
                if (out && produced) out.write(reinterpret_cast<char*>(output.data()), produced);
                if (checking && produced) FeedMemberCheck(output.data(), produced);
                if (rc == Z_STREAM_END) {
                    finished = true;
                    trailer.append(reinterpret_cast<const char*>(z->next_in), z->avail_in);
                } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
                    m.problem = "holds damaged deflate data";
                    break;
                }
            }
            if (!m.problem.empty()) break;
        }
        if (m.problem.empty() && remaining > 0) m.problem = "is cut off";
        if (checking) m.levelConfirmed = MemberCheckMatches();
        if (m.problem.empty() && raw) {
            m.size = static_cast<DWORD>(size);
            m.crc = static_cast<DWORD>(crc);
        } else if (m.problem.empty()) {
            if (!finished || trailer.size() < 8) {
                m.problem = "ends inside the deflate data";
            } else {
                const unsigned char* t = reinterpret_cast<const unsigned char*>(trailer.data());
                m.crc = DWORD(t[0]) | DWORD(t[1]) << 8 | DWORD(t[2]) << 16 | DWORD(t[3]) << 24;
                m.size = DWORD(t[4]) | DWORD(t[5]) << 8 | DWORD(t[6]) << 16 | DWORD(t[7]) << 24;
                if (m.crc != static_cast<DWORD>(crc) || m.size != static_cast<DWORD>(size))
                    m.problem = "does not match its CRC-32 or length";
                else if (trailer.size() > 8)
                    m.notes.push_back("has " + std::to_string(trailer.size() - 8) +
                                      " bytes after its gzip trailer, which the installer does not read");
            }
        }
    } catch (const Damaged& d) {
        m.problem = "is cut by damage: " + FillerProblem(d);
        in.memberFile = OpenBufferedFile(in.windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (out && !out.flush()) m.problem = "cannot write " + target;
}

// The extracted file of a packed record's member, relative to the extract folder.
std::string MemberFileName(const ActionRecord* r, size_t index) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu-", index);
    return "files/" + std::string(number) + SafeName(r->Name && *r->Name ? r->Name : r->Data);
}

// Whether compressing the extracted file of a member at level gives the member byte for
// byte. The member is read through its own handle, with the record stream's state kept.
bool MemberRebuildsAt(const Inspection& in, const ActionRecord* r, size_t index, int level) {
    BufferedFile* const saved = OpenDescriptionHandle;
    const DWORD position = StreamPosition;
    const BYTE key = StreamKey;
    OpenDescriptionHandle = in.memberFile;
    const std::string source = WindowsPathOf(AbsoluteHostPath(in.extract + "/" + MemberFileName(r, index)));
    const bool same = MemberMatchesLevel(in.base + r->DataOffset, r->DataLength, source.c_str(), level);
    OpenDescriptionHandle = saved;
    StreamPosition = position;
    StreamKey = key;
    return same;
}

bool TakesPartInLevelSearch(const Inspection& in, const ActionRecord* r, size_t index) {
    return CarriesMember(r) && r->DataLength > 0 && !in.damagedMembers.count(index);
}

// Whether level rebuilds the members of the records before limit: a pass over them from
// the first record, with the stream state of the pass in progress kept around it.
bool EarlierMembersRebuildAt(Inspection& in, int level, size_t limit) {
    const DWORD position = StreamPosition;
    const BYTE key = StreamKey;
    bool all = true;
    ForEachRecord(in, false, [&](Record& rec, size_t index) {
        if (index >= limit) return false;
        if (TakesPartInLevelSearch(in, rec.r, index)) all = MemberRebuildsAt(in, rec.r, index, level);
        return all;
    });
    SeekDescription(in.file, position);
    StreamKey = key;
    return all;
}

// The level search, one extracted member at a time: the level chosen so far is confirmed
// on each member as it is read (ReadMember); when it fails, the next level in
// LevelPreference that rebuilds this member and every earlier one is chosen instead. The
// first members decide, the rest confirm, so a package costs one compression per member.
// When no level does, the search ends at the builder's default.
void ConfirmMemberLevel(Inspection& in, const Record& rec, size_t index) {
    if (!in.findingLevel) return;
    if (!rec.member.problem.empty()) in.damagedMembers.insert(index);
    if (!TakesPartInLevelSearch(in, rec.r, index) || rec.member.levelConfirmed) return;
    for (++in.levelChoice; in.levelChoice < std::size(LevelPreference); ++in.levelChoice) {
        const int level = LevelPreference[in.levelChoice];
        if (MemberRebuildsAt(in, rec.r, index, level) && EarlierMembersRebuildAt(in, level, index)) return;
    }
    in.findingLevel = false;
}

// Checks (and when extracting, writes out) the member of a packed-file record. The member
// is read through its own handle; the record stream's state is kept around it, so that
// the record pass goes on where it stood.
void CheckMember(Inspection& in, Record& rec, size_t index) {
    const DWORD position = StreamPosition;
    const BYTE key = StreamKey;
    std::string target;
    if (!in.extract.empty()) {
        rec.member.file = MemberFileName(rec.r, index);
        target = in.extract + "/" + rec.member.file;
    }
    Member& m = rec.member;
    ReadMember(in, rec, target);
    StreamPosition = position;
    StreamKey = key;
    ConfirmMemberLevel(in, rec, index);
    const std::string what = "the packed content of record " + std::to_string(index) + " ";
    if (!m.problem.empty()) in.problems.push_back("damaged: " + what + m.problem);
    for (const std::string& note : m.notes) in.notes.push_back(what + note);
}

// ---------------------------------------------------------------- output


Json HeaderJson(const Inspection& in, bool manifest) {
    const PackageHeader* h = in.header;
    const DWORD v = in.version;
    const unsigned cp = in.codePage;
    Json j;
    // A manifest leaves out the builder's own note: the builder writes it again.
    const bool stamped = ParseBuilderStamp(h->HeaderText1) > 0;
    for (const HeaderTextField& t : HeaderTextFields) {
        if (v < t.from || (manifest && stamped && t.field == &PackageHeader::HeaderText1)) continue;
        const char* value = h->*(t.field);
        j[t.key] = TextToJson(value ? value : "", cp);
    }
    for (const HeaderCharField& c : HeaderCharFields)
        if (v >= c.from) j[c.key] = CharToJson(h->*(c.field));
    j["VersionMatch"] = h->VersionMatch;
    for (const HeaderTableField& t : HeaderTableFields) {
        char* const* entries = h->*(t.field);
        int last = -1;
        for (int i = 0; i < PackageTableSize; ++i)
            if (entries[i] && *entries[i]) last = i;
        if (last < 0) continue;
        Json a = Json::array();
        for (int i = 0; i <= last; ++i) a.push_back(TextToJson(entries[i] ? entries[i] : "", cp));
        j[t.key] = a;
    }
    if (h->RunningProgramList) {
        Json a = Json::array();
        for (const RunningProgram* p = h->RunningProgramList; p; p = p->Next) {
            Json entry;
            for (const RunningProgramField& f : RunningProgramFields) entry[f.key] = TextToJson(p->*(f.field), cp);
            a.push_back(entry);
        }
        j["RunningProgramList"] = a;
    }
    return j;
}

Json RecordJson(const Inspection& in, const Record& rec, bool manifest) {
    const ActionRecord* r = rec.r;
    const DWORD v = in.version;
    const unsigned cp = in.codePage;
    Json j;
    j["Type"] = RecordTypeName(r->Type);
    if (v >= PhaseByteFormat) j["Phase"] = CharToJson(r->Phase);
    if (v >= ScopeByteFormat) j["Scope"] = r->Scope == 0 ? Json("") : CharToJson(r->Scope);
    if (v >= ResolvedByteFormat) j["Resolved"] = CharToJson(r->Resolved);
    Json extra = Json::array();
    int lastExtra = -1;
    for (BYTE f : RecordFields(r->Type, v, r->Param)) {
        const char* key = FieldKey(f);
        switch (f) {
        case FieldOptions:
            j[key] = r->Type == SetComponentLocation ? CharToJson(static_cast<char>(r->Options)) : Json(r->Options);
            break;
        case FieldParamByte:
        case FieldParamU32: j[key] = r->Param; break;
        case FieldValueTypeByte:
        case FieldValueTypeU32: j[key] = r->ValueType; break;
        case FieldValueSizeByte:
        case FieldValueSizeU32: j[key] = r->ValueSize; break;
        case FieldRoot: j[key] = r->Root; break;
        case FieldDataOffset:
        case FieldDataLength: break;  // in "Packed"
        case FieldNewSize: j[key] = r->NewSize; break;
        case FieldOldSize: j[key] = r->OldSize; break;
        case FieldChecksum: j[key] = r->Checksum; break;
        case FieldFileTime: j[key] = FileTimeToJson(r->FileTime[0], r->FileTime[1]); break;
        case FieldAttributes: j[key] = r->Attributes; break;
        case FieldDataBlock: j[key] = TextToJson(std::string(r->Data, rec.dataStored), cp); break;
        default:
            if (f >= FieldExtra0 && f <= FieldExtra6) {
                const char* t = r->Extra[f - FieldExtra0];
                extra.push_back(TextToJson(t ? t : "", cp));
                if (t && *t) lastExtra = static_cast<int>(extra.size()) - 1;
            } else if (char** t = RecordTextField(const_cast<ActionRecord*>(r), f)) {
                j[key] = TextToJson(*t ? *t : "", cp);
            }
            break;
        }
    }
    if (lastExtra >= 0) {
        extra.erase(extra.begin() + lastExtra + 1, extra.end());
        j["Extra"] = extra;
    }
    if (CarriesMember(r)) {
        if (manifest && !rec.member.file.empty()) j["File"] = rec.member.file;
        Json p{{"DataOffset", r->DataOffset}, {"DataLength", r->DataLength}};
        if (rec.member.problem.empty()) {
            p["Size"] = rec.member.size;
            p["Crc32"] = Hex32(rec.member.crc);
        } else {
            p["Problem"] = rec.member.problem;
        }
        if (!manifest && !rec.member.notes.empty()) p["Notes"] = rec.member.notes;
        j["Packed"] = p;
    }
    return j;
}

Json ComponentsJson(const Inspection& in) {
    Json a = Json::array();
    for (const Component* c = in.header->ComponentList; c; c = c->Next) {
        Json j{{"Name", TextToJson(c->Name, in.codePage)}};
        auto add = [&](const char* key, const char* value) {
            if (value && *value) j[key] = TextToJson(value, in.codePage);
        };
        add("DisplayName", c->DisplayName);
        add("Version", c->Version);
        if (c->Version) j["VersionMatch"] = c->VersionMatch;
        add("LocationTemplate", c->LocationTemplate);
        if (c->LocationTemplate) j["LocationKind"] = CharToJson(c->LocationKind);
        add("LocationValue", c->LocationValue);
        add("RequiredFile", c->RequiredFile);
        add("Key", c->Key);
        a.push_back(j);
    }
    return a;
}

// The record list as it is shown: one record at a time, each packed record's member
// checked (and extracted) just before the record is written.
template <typename Write>
void PassRecords(Inspection& in, Write write) {
    ForEachRecord(in, false, [&](Record& rec, size_t index) {
        if (CarriesMember(rec.r)) CheckMember(in, rec, index);
        write(rec, index);
        return true;
    });
}

// A JSON text whose lines after the first are indented by spaces more.
std::string Indented(const std::string& text, int spaces) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(static_cast<size_t>(spaces), ' ');
    }
    return out;
}

// The members of the top-level object, written as they come.
struct JsonObjectWriter {
    std::ostream& s;
    bool first = true;
    void Key(const std::string& key) {
        s << (first ? "{\n  " : ",\n  ") << Json(key).dump() << ": ";
        first = false;
    }
    void Member(const std::string& key, const Json& value) {
        Key(key);
        s << Indented(value.dump(2), 2);
    }
    void End() { s << (first ? "{}\n" : "\n}\n"); }
};

Json ContainerJson(const Inspection& in) {
    Json c{{"Base", in.base}, {"PayloadLength", in.recordedLength}, {"Crc32", Hex32(in.storedCrc)},
           {"Verdict", in.problems.empty() ? "sound" : "damaged or refused"}};
    if (in.stubSize) c["StubSize"] = in.stubSize;
    if (!in.problems.empty()) c["Problems"] = in.problems;
    if (!in.notes.empty()) c["Notes"] = in.notes;
    return c;
}

// The builder's manifest (manifest) or the whole inspection, written as a stream: records
// one by one, and the container's verdict last, once every member has been checked. While
// the deflate level is being found, its place is kept (two characters wide) and filled in
// at the end; s must then be a file.
void WriteInspectionJson(Inspection& in, bool manifest, std::ostream& s) {
    JsonObjectWriter w{s};
    w.Member("FormatVersion", FormatVersionText(in.version));
    w.Member("CodePage", in.codePage);
    const int stamped = ParseBuilderStamp(in.header->HeaderText1);
    w.Key("DeflateLevel");
    const std::streampos levelAt = s.tellp();
    s << (stamped > 0 ? std::to_string(stamped) : in.findingLevel ? std::string("9 ") : std::to_string(in.deflateLevel));
    if (!manifest || in.kind != 'I') w.Member("Kind", std::string(1, in.kind));
    w.Member("Header", HeaderJson(in, manifest));
    if (!manifest) w.Member("Components", ComponentsJson(in));
    w.Key("Records");
    bool any = false;
    PassRecords(in, [&](const Record& rec, size_t) {
        s << (any ? ",\n    " : "[\n    ") << Indented(RecordJson(in, rec, manifest).dump(2), 4);
        any = true;
    });
    s << (any ? "\n  ]" : "[]");
    if (!manifest) w.Member("Container", ContainerJson(in));
    w.End();
    if (in.findingLevel || in.levelChoice > 0) {
        in.deflateLevel = in.levelChoice < std::size(LevelPreference) ? LevelPreference[in.levelChoice] : 9;
        const std::streampos endAt = s.tellp();
        s.seekp(levelAt);
        s << (in.deflateLevel < 10 ? std::to_string(in.deflateLevel) + " " : std::to_string(in.deflateLevel));
        s.seekp(endAt);
    }
}

// A JSON value on one line, for the text form.
std::string Plain(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

void WriteRecordText(const Inspection& in, const Record& rec, size_t i, std::ostream& s) {
    s << "  #" << i << " " << RecordTypeName(rec.r->Type) << " (" << CodeText(rec.r->Type) << ")";
    Json r = RecordJson(in, rec, false);
    for (const char* common : {"Phase", "Scope", "Resolved"})
        if (r.contains(common)) s << " " << common << " " << (Plain(r[common]).empty() ? "0" : Plain(r[common]));
    s << "\n";
    for (auto it = r.begin(); it != r.end(); ++it) {
        const std::string& k = it.key();
        if (k == "Type" || k == "Phase" || k == "Scope" || k == "Resolved" || k == "Packed") continue;
        s << "      " << k << ": " << Plain(it.value()) << "\n";
    }
    if (CarriesMember(rec.r)) {
        const Member& m = rec.member;
        s << "      Packed: offset " << rec.r->DataOffset << ", " << rec.r->DataLength << " bytes";
        if (m.problem.empty()) s << " -> " << m.size << " bytes, CRC-32 " << Hex32(m.crc) << ", sound\n";
        else s << ", " << m.problem << "\n";
    }
}

void WriteInspectionText(Inspection& in, std::ostream& s) {
    s << "File: " << in.path << "\n";
    s << "Container: " << (in.kind == 'U' ? "Uninstallation" : "Installation") << " Description File";
    if (in.stubSize) s << " appended to a program (stub " << in.stubSize << " bytes)";
    s << ", at offset " << in.base << ", payload " << in.recordedLength << " bytes, CRC-32 "
      << Hex32(in.storedCrc) << "\n";
    s << "Format: " << FormatVersionText(in.version) << ", kind " << in.kind << "\n";
    s << "Header:\n";
    Json h = HeaderJson(in, false);
    for (auto it = h.begin(); it != h.end(); ++it) s << "  " << it.key() << ": " << Plain(it.value()) << "\n";
    s << "Components:\n";
    Json components = ComponentsJson(in);
    for (const Json& c : components) {
        s << "  " << Plain(c["Name"]);
        for (auto it = c.begin(); it != c.end(); ++it)
            if (it.key() != "Name") s << "; " << it.key() << " " << Plain(it.value());
        s << "\n";
    }
    if (components.empty()) s << "  (none)\n";
    s << "Records: " << in.recordCount << "\n";
    PassRecords(in, [&](const Record& rec, size_t i) { WriteRecordText(in, rec, i, s); });
    s << "Verdict: " << (in.problems.empty() ? "sound" : "damaged or refused") << "\n";
    for (const std::string& p : in.problems) s << "  " << p << "\n";
    for (const std::string& n : in.notes) s << "  note: " << n << "\n";
}

int Fail(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "setwright-inspect: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::string extract, path;
    unsigned codePage = 1252;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") json = true;
        else if (a == "--extract" && i + 1 < argc) extract = argv[++i];
        else if (a == "--code-page" && i + 1 < argc) codePage = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && path.empty()) path = a;
        else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    if (path.empty() || (json && !extract.empty()) || (codePage != 1252 && codePage != 932)) {
        std::fputs(Usage, stderr);
        return 2;
    }

    Inspection in;
    in.path = AbsoluteHostPath(path);
    in.codePage = codePage;
    std::string error;
    if (!StartPrivateMachine(codePage, &error)) return Fail(path, "cannot prepare the work area: " + error);
    FatalReportHandler = OnFatalReport;

    in.windowsPath = WindowsPathOf(in.path);
    if (!FindContainer(in, in.windowsPath)) return Fail(path, in.containerProblem);
    OpenInspectedFile(in);
    BufferedFile* file = in.file;
    if (file == INVALID_BUFFERED_FILE) return Fail(path, "cannot be opened");
    DescriptionBase = in.base;
    DescriptionFileName[0] = 0;  // a damaged file is never offered for deletion
    CheckContainer(in, file);
    if (!in.containerSound) return Fail(path, in.containerProblem);
    if (!CheckStart(in, file)) return Fail(path, in.problems.front());

    UninstallMode = in.kind == 'U' ? 1 : 0;
    in.header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    try {
        SeekDescription(file, 0);
        ReadPackageHeader(file, in.header, 11007);
    } catch (const Damaged& d) {
        return Fail(path, "damaged: " + FillerProblem(d) + " (in the package header)");
    }
    in.recordsPosition = StreamPosition;
    in.recordsKey = StreamKey;

    // The first pass: the records as the loader checks them, and the components they name.
    Component* current = nullptr;
    in.recordCount = ForEachRecord(in, true, [&](Record& rec, size_t index) {
        CollectComponent(in, rec.r, index, current);
        return true;
    });
    if (in.recordCount == 0 && in.problems.empty()) in.problems.push_back("refused: the record list is empty");

    // The second pass writes the records out, with their members checked as they come.
    in.memberFile = OpenBufferedFile(in.windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in.memberFile == INVALID_BUFFERED_FILE) return Fail(path, "cannot be opened");
    std::ios::sync_with_stdio(false);
    if (!extract.empty()) {
        in.extract = extract;
        std::error_code ec;
        std::filesystem::create_directories(extract + "/files", ec);
        if (ec) return Fail(path, "cannot create " + extract + "/files");
        // The level an extracted manifest must name to rebuild the package.
        in.findingLevel = in.kind == 'I' && ParseBuilderStamp(in.header->HeaderText1) < 0;
        std::ofstream m(extract + "/manifest.json", std::ios::binary | std::ios::trunc);
        WriteInspectionJson(in, true, m);
        if (!m.flush()) return Fail(path, "cannot write " + extract + "/manifest.json");
        if (in.kind != 'I')
            std::fprintf(stderr, "setwright-inspect: %s: uninstall data: the manifest is for reading, "
                                 "the builder writes packages only\n", path.c_str());
    } else if (json) {
        WriteInspectionJson(in, false, std::cout);
    } else {
        WriteInspectionText(in, std::cout);
    }
    std::cout.flush();
    CloseBufferedFile(in.file);
    CloseBufferedFile(in.memberFile);
    if (!in.problems.empty()) {
        for (const std::string& p : in.problems) std::fprintf(stderr, "setwright-inspect: %s: %s\n", path.c_str(), p.c_str());
        return 1;
    }
    return 0;
}
