// setwright-pack: builds an Installation Description File from a JSON manifest, or a
// self-installing program (a copy of the installer with the package appended and its
// patch slot filled).
//
// The manifest is checked completely before anything is written; the output is written
// under a temporary name beside OUT, read back and checked, and only then renamed to
// OUT, so that a failure never leaves a partial package behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// Compiles a JSON manifest into a package file in two stages. BuildPlan turns the manifest into a
// Plan, with ReadHeader and ReadRecord refusing what the chosen format cannot hold; WritePackage
// then writes packed contents, header and records, and reads the result back. Errors travel as
// PackError from Fail to main, which removes the partial output and frees the plan. Texts of the
// plan are raw heap blocks registered in g_planBlocks, so each must be replaced through FreeKept.
// With more than one thread, workers compress ahead while the main thread alone writes.
const char Usage[] =
    "usage: setwright-pack MANIFEST -o OUT [--self-installing [--stub PROGRAM]] [--threads N]\n"
    "\n"
    "Builds the Installation Description File that MANIFEST (JSON) describes. With\n"
    "--self-installing, OUT is a copy of the installer program (PROGRAM, default\n"
    "Setwright.exe beside this tool) with the package appended and its patch slot set.\n"
    "--threads N compresses the packed files on N threads (default: one per core; 1 packs\n"
    "them one after another); the package is the same byte for byte.\n";

// Used when the manifest has no DeflateLevel; BuildPlan accepts 1 to 10.
constexpr int DefaultDeflateLevel = 9;
// Streams stay below 2 GiB: positions are 32-bit and seeks are signed.
constexpr DWORD StreamLimit = 0x7FF00000u;
// One byte less than the capacity, for the terminating NUL.
constexpr DWORD HeaderTextLimit = HeaderStringCapacity - 1;

// A manifest or output error: the message names the record and field.
struct PackError {
    std::string message;
};

// Throws rather than exits, so destructors run on the way to main; CompressionStop depends on that
// to join its threads.
[[noreturn]] void Fail(const std::string& message) { throw PackError{message}; }

// Empty means there is nothing to remove. main sets it just before WritePackage and clears it
// after the rename.
std::string g_partialPath;  // host path of the output being written, removed on failure

void RemovePartial() {
    if (!g_partialPath.empty()) {
        unlink(g_partialPath.c_str());
        // Clearing the path makes a second call do nothing.
        g_partialPath.clear();
    }
}

// A fatal report of the description code ends the run as a failure of this tool.
void OnFatalReport(int exitCode, const char* text) {
    // std::exit does not unwind the stack, so the catch block in main is not reached from here and
    // the partial file has to go now.
    RemovePartial();
    std::fprintf(stderr, "setwright-pack: internal error while writing the package (%s, exit %d)\n",
                 text ? text : "", exitCode);
    std::exit(1);
}

// ---------------------------------------------------------------- the plan

struct PlannedRecord {
    ActionRecord record{};
    // Empty for records that pack nothing; WritePackage uses this to tell them apart.
    std::string file;  // host path of the packed content
    // Set when the manifest states the value itself. WritePackage fills in the host file's value
    // where the flag is still false.
    bool sizeGiven = false, timeGiven = false, attributesGiven = false;
};

// Copying a plan or a record copies the text pointers, not the texts. Ownership lies with
// g_planBlocks, so these structs have no destructor that frees.
struct Plan {
    DWORD version = NewestFormatVersion;
    unsigned codePage = 1252;
    int deflateLevel = DefaultDeflateLevel;
    PackageHeader header{};
    std::vector<PlannedRecord> records;
};

// The plan's heap blocks (texts and running-program nodes of its header and records):
// freed together when the tool ends.
std::unordered_set<void*> g_planBlocks;

// Registering the block at once means that a Fail at any later point still lets main free it.
void* KeepBlock(size_t size) {
    void* block = HeapAllocZero(size);
    g_planBlocks.insert(block);
    return block;
}

// One block of the plan, replaced before the tool ends.
void FreeKept(void* block) {
    // Without the erase, FreePlanBlocks would free the same block a second time.
    g_planBlocks.erase(block);
    HeapFreeBlock(block);
}

void FreePlanBlocks() {
    for (void* block : g_planBlocks) HeapFreeBlock(block);
    g_planBlocks.clear();
}

char* Keep(const std::string& text) {
    // The block is zeroed and one byte longer than the text, which supplies the terminator.
    // Copying by size keeps NUL bytes inside registry data.
    char* copy = static_cast<char*>(KeepBlock(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

// allowNul is set for registry data blocks alone; other texts are handled as NUL-terminated
// strings later.
std::string Text(const Json& value, unsigned codePage, const std::string& context, bool allowNul = false) {
    std::string out, error;
    if (!JsonToText(value, codePage, &out, &error, allowNul)) Fail(context + error);
    return out;
}

// Callers cast the result to a narrower type, so the limit they pass must fit the field that
// receives it.
uint64_t Number(const Json& value, uint64_t limit, const std::string& context) {
    uint64_t n = 0;
    std::string error;
    if (!JsonToNumber(value, limit, &n, &error)) Fail(context + error);
    return n;
}

char Char(const Json& value, const std::string& context) {
    char c = 0;
    std::string error;
    if (!JsonToChar(value, &c, &error)) Fail(context + error);
    return c;
}

// A text must have a length code at the format version and fit the reader's buffer.
void CheckTextLength(const std::string& text, DWORD version, DWORD readerLimit, const std::string& context) {
    BYTE code[3];
    // This check is separate from the length code: a text can have a valid code and still be
    // longer than the reader's buffer.
    if (text.size() > readerLimit)
        Fail(context + "the text is " + std::to_string(text.size()) + " bytes long; at most " +
             std::to_string(readerLimit) + " bytes are read back");
    // A result of 0 means that this version has no code for the length. The version test below
    // only picks the message.
    if (EncodeLengthCode(static_cast<DWORD>(text.size()), version, code) == 0) {
        if (version < LengthCodeFormat)
            Fail(context + "format " + FormatVersionText(version) + " stores texts of at most 255 bytes");
        Fail(context + "a text of " + std::to_string(text.size()) +
             " bytes cannot be stored (no length code for 3568 to 3823 bytes, at most 200431)");
    }
}

// Replaces *slot with a manifest text that the format stores and the reader's buffer of
// readerLimit bytes holds.
void SetText(char** slot, const Json& value, const Plan& plan, DWORD readerLimit, const std::string& context) {
    std::string text = Text(value, plan.codePage, context);
    // Reading and checking come before the old block is freed, so a refused text leaves the slot
    // pointing to a live block.
    CheckTextLength(text, plan.version, readerLimit, context);
    FreeKept(*slot);
    *slot = Keep(text);
}

// ---------------------------------------------------------------- header

// A header field the format version does not store is refused.
void CheckStored(DWORD from, DWORD version, const std::string& context) {
    if (version < from)
        Fail(context + "not stored at format " + FormatVersionText(version) + " (from " + FormatVersionText(from) +
             ")");
}

// Works in the order defaults, manifest fields, required fields, derived fields. Plan.version,
// codePage and deflateLevel must already be set, because checks, conversion and the builder stamp
// use them.
void ReadHeader(const Json& j, Plan& plan) {
    const std::string where = "Header: ";
    if (!j.is_object()) Fail("\"Header\" must be an object");
    PackageHeader& h = plan.header;
    const DWORD v = plan.version;
    // Every slot gets an empty block of its own. SetText frees the block it replaces, so a shared
    // one would be freed twice.
    for (const HeaderTextField& t : HeaderTextFields) h.*(t.field) = Keep("");
    for (const HeaderCharField& c : HeaderCharFields) h.*(c.field) = c.initial;
    h.VersionMatch = VersionNewer;
    h.PackageKind = 'I';
    for (const HeaderTableField& t : HeaderTableFields)
        for (char*& entry : h.*(t.field)) entry = Keep("");

    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        const std::string context = where + "field \"" + key + "\": ";
        // Set by whichever table or special case takes the key; a key that none of them takes is
        // refused at the end of the pass.
        bool known = false;
        for (const HeaderTextField& t : HeaderTextFields) {
            if (key != t.key) continue;
            known = true;
            CheckStored(t.from, v, context);
            SetText(&(h.*(t.field)), value, plan, HeaderTextLimit, context);
        }
        for (const HeaderCharField& c : HeaderCharFields) {
            if (key != c.key) continue;
            known = true;
            CheckStored(c.from, v, context);
            h.*(c.field) = Char(value, context);
        }
        for (const HeaderTableField& t : HeaderTableFields) {
            if (key != t.key) continue;
            known = true;
            // Older formats store only the first 8 table entries, so a longer array is refused
            // instead of being cut.
            const size_t stored = v >= 0x30001 ? PackageTableSize : 8;
            if (!value.is_array()) Fail(context + "expected an array of texts");
            if (value.size() > stored)
                Fail(context + "format " + FormatVersionText(v) + " stores " + std::to_string(stored) +
                     " entries, the manifest gives " + std::to_string(value.size()));
            // Entries the array does not reach keep their empty text.
            for (size_t i = 0; i < value.size(); ++i)
                SetText(&(h.*(t.field))[i], value[i], plan, HeaderTextLimit,
                        context + "entry " + std::to_string(i) + ": ");
        }
        if (key == "VersionMatch") {
            known = true;
            h.VersionMatch = static_cast<DWORD>(Number(value, 255, context));
        }
        if (key == "RunningProgramList") {
            known = true;
            if (!value.is_array()) Fail(context + "expected an array");
            if (value.size() > 255) Fail(context + "at most 255 programs are stored");
            // Points at the link to fill next: first the list head, then the Next of the last
            // node. This keeps the programs in manifest order without a search for the end.
            RunningProgram** tail = &h.RunningProgramList;
            for (size_t i = 0; i < value.size(); ++i) {
                const Json& p = value[i];
                std::string entry = context + "entry " + std::to_string(i) + ": ";
                if (!p.is_object()) Fail(entry + "expected an object");
                // Zeroed memory leaves Next null, which ends the list. The node belongs to
                // g_planBlocks, so it is freed even when a bad field stops the run before it is
                // linked.
                RunningProgram* node = static_cast<RunningProgram*>(KeepBlock(sizeof(RunningProgram)));
                for (const RunningProgramField& f : RunningProgramFields) node->*(f.field) = Keep("");
                for (auto f = p.begin(); f != p.end(); ++f) {
                    const RunningProgramField* slot = nullptr;
                    for (const RunningProgramField& candidate : RunningProgramFields)
                        if (f.key() == candidate.key) slot = &candidate;
                    if (!slot) Fail(entry + "unknown field \"" + f.key() + "\"");
                    SetText(&(node->*(slot->field)), f.value(), plan, HeaderTextLimit, entry + f.key() + ": ");
                }
                *tail = node;
                tail = &node->Next;
            }
        }
        // A misspelt key stops the build here; otherwise its value would silently be missing from
        // the package.
        if (!known) Fail(context + "unknown header field");
    }
    for (const char* required : {"PackageName", "ProductName", "ProductVersion"})
        if (!j.contains(required)) Fail(where + "field \"" + required + "\" is required");
    // Without a title of its own, the product shows under its name, as in the formats
    // that store no title.
    if (!j.contains("ProductTitle")) {
        FreeKept(h.ProductTitle);
        // A separate copy, so that both slots can be replaced or freed independently.
        h.ProductTitle = Keep(h.ProductName);
    }
    // Tested by presence: a manifest that gives an empty HeaderText1 keeps it empty, and the stamp
    // is used only when the field is absent.
    if (!j.contains("HeaderText1")) {
        FreeKept(h.HeaderText1);
        h.HeaderText1 = Keep(BuilderStamp(plan.deflateLevel));
    }
}

// ---------------------------------------------------------------- records

// Simulated components, for the checks that the loader would stop at.
struct ComponentState {
    // What the records so far have said about one component. Each text has the index of the record
    // that set it, for the conflict message.
    std::string name;
    std::string version, templ, value, required;
    size_t versionRecord = 0, templRecord = 0, valueRecord = 0, requiredRecord = 0;
    DWORD match = 0;
};

void MergeLocation(const std::string& text, std::string* field, size_t* fieldRecord, size_t index,
                   const std::string& context, const char* what) {
    // An empty text says nothing about the component and cannot conflict. The first non-empty text
    // is kept; later ones must equal it under EqualNoCase, so "C:\App" followed by "c:\app" passes
    // and "D:\App" stops the build.
    if (text.empty()) return;
    if (field->empty()) {
        *field = text;
        *fieldRecord = index;
    } else if (!EqualNoCase(*field, text)) {
        Fail(context + "the " + std::string(what) + " \"" + text + "\" conflicts with \"" + *field +
             "\" of record " + std::to_string(*fieldRecord) + " (the load would stop with message 11054)");
    }
}

// The simulated components in the order the records name them, and by folded name.
struct Components {
    // The map holds positions in list, found by the folded name, so names differing only in case
    // share one state.
    std::vector<ComponentState> list;
    std::unordered_map<std::string, size_t> byName;
};

// Checks one manifest record and appends it to the plan. The component state and *current carry
// over from record to record, so records must be passed in manifest order: a component record
// applies to the latest BeginComponent.
void ReadRecord(const Json& j, size_t index, Plan& plan, Components& components, ComponentState** current) {
    const DWORD v = plan.version;
    std::string prefix = "record " + std::to_string(index) + ": ";
    if (!j.is_object()) Fail(prefix + "expected an object");
    if (!j.contains("Type") || !j["Type"].is_string()) Fail(prefix + "field \"Type\" (a record type name) is required");
    const std::string typeName = j["Type"].get<std::string>();
    const DWORD type = RecordTypeFromName(typeName.c_str());
    if (type == 0) Fail(prefix + "field \"Type\": unknown record type \"" + typeName + "\"");
    // From here on messages also name the type, which was not yet known to be valid above.
    prefix = "record " + std::to_string(index) + " (" + typeName + "): ";
    if (!RecordCodeInFile(type)) Fail(prefix + "field \"Type\": this record type exists only in memory, never in a file");

    PlannedRecord planned;
    ActionRecord& r = planned.record;
    r.Type = type;
    r.Phase = 'N';
    r.Scope = 0;
    r.Resolved = '-';
    // Fields the manifest leaves out take the values the loader gives them in formats
    // that do not store them (the oldest format stores none of them).
    ApplyRecordDefaults(&r, OldestFormatVersion);
    // FreeKept and FreePlanBlocks then treat these texts like ones made by Keep.
    for (char* text : r.Extra)
        if (text) g_planBlocks.insert(text);  // default texts belong to the plan too

    // The condition code decides the operands of If and IfNot.
    if ((type == If || type == IfNot) && j.contains("Param"))
        r.Param = static_cast<DWORD>(Number(j["Param"], 255, prefix + "field \"Param\": "));
    // For If and IfNot the layout depends on r.Param, which is why Param is read ahead of the
    // other fields.
    const std::vector<BYTE> layout = RecordFields(type, v, r.Param);
    // The fields the record has at this version (common bytes included): the manifest
    // names no other.
    std::vector<std::string> allowed = {"Type"};
    if (v >= PhaseByteFormat) allowed.push_back("Phase");
    if (v >= ScopeByteFormat) allowed.push_back("Scope");
    if (v >= ResolvedByteFormat) allowed.push_back("Resolved");
    // Counts the extra texts in this layout; an Extra array may not be longer.
    int extras = 0;
    for (BYTE f : layout) {
        if (f >= FieldExtra0 && f <= FieldExtra6) ++extras;
        // Offset and length are known only after packing, so a manifest that names them is
        // refused.
        if (f == FieldDataOffset || f == FieldDataLength) continue;  // computed
        allowed.push_back(FieldKey(f));
    }
    const bool packed = IsPackedFileRecord(type);
    if (packed) {
        allowed.push_back("File");
        allowed.push_back("Packed");  // written by the inspector, ignored here
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            Fail(prefix + "field \"" + it.key() + "\": not stored by a " + typeName + " record at format " +
                 FormatVersionText(v));
    }

    auto context = [&](const std::string& key) { return prefix + "field \"" + key + "\": "; };
    if (j.contains("Phase")) {
        char c = Char(j["Phase"], context("Phase"));
        // As a signed char, bytes from 0x80 up are negative, so this one test refuses them along
        // with the control characters: 0x83 becomes -125.
        if (static_cast<signed char>(c) < 0x20) Fail(context("Phase") + "expected \"S\", \"N\" or \"E\"");
        r.Phase = c;
    }
    if (j.contains("Scope")) {
        const Json& s = j["Scope"];
        // An empty string stands for the zero byte.
        r.Scope = s.is_string() && s.get<std::string>().empty() ? 0 : Char(s, context("Scope"));
    }
    if (j.contains("Resolved")) {
        char c = Char(j["Resolved"], context("Resolved"));
        if (c != 'R' && c != '-') Fail(context("Resolved") + "expected \"R\" or \"-\"");
        r.Resolved = c;
    }

    // Texts the record stores are written even when the manifest leaves them out: empty
    // unless the defaults above gave them a value.
    for (BYTE f : layout)
        if (char** t = RecordTextField(&r, f); t && !*t) *t = Keep("");
    // Runs after the loop above has given stored texts a block, because SetText frees the one it
    // replaces. Entries missing at the end of the array keep their defaults.
    if (j.contains("Extra")) {
        const Json& e = j["Extra"];
        if (!e.is_array()) Fail(context("Extra") + "expected an array of texts");
        if (static_cast<int>(e.size()) > extras)
            Fail(context("Extra") + "a " + typeName + " record stores " + std::to_string(extras) +
                 " extra texts at format " + FormatVersionText(v));
        for (size_t i = 0; i < e.size(); ++i)
            SetText(&r.Extra[i], e[i], plan, RecordStringCapacity - 1,
                    context("Extra") + "entry " + std::to_string(i) + ": ");
    }

    // Tells a stated size from a defaulted one, so that Data is compared only with a ValueSize
    // already read in this loop.
    bool blockSizeGiven = false;
    // Goes through the layout rather than the manifest, so fields are handled in the record's own
    // order.
    for (BYTE f : layout) {
        const char* key = FieldKey(f);
        if (f >= FieldExtra0 && f <= FieldExtra6) continue;
        // An absent field keeps the default set by ApplyRecordDefaults.
        if (!j.contains(key)) continue;
        const Json& value = j[key];
        const std::string c = context(key);
        switch (f) {
        case FieldOptions: r.Options = static_cast<BYTE>(Char(value, c)); break;
        case FieldParamByte: r.Param = static_cast<DWORD>(Number(value, 255, c)); break;
        case FieldParamU32: r.Param = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c)); break;
        case FieldValueTypeByte: r.ValueType = static_cast<DWORD>(Number(value, 255, c)); break;
        case FieldValueTypeU32: r.ValueType = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c)); break;
        case FieldValueSizeByte:
            r.ValueSize = static_cast<DWORD>(Number(value, 255, c));
            blockSizeGiven = true;
            break;
        case FieldValueSizeU32:
            r.ValueSize = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c));
            blockSizeGiven = true;
            break;
        case FieldRoot: r.Root = static_cast<DWORD>(Number(value, 255, c)); break;
        case FieldNewSize:
            r.NewSize = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c));
            planned.sizeGiven = true;
            break;
        case FieldOldSize:
            r.OldSize = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c));
            // A RestoreFile record carries the size of its packed content in OldSize, so a given
            // OldSize must stop WritePackage from overwriting it.
            if (type == RestoreFile) planned.sizeGiven = true;
            break;
        case FieldChecksum: r.Checksum = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c)); break;
        case FieldFileTime: {
            std::string error;
            if (!JsonToFileTime(value, &r.FileTime[0], &r.FileTime[1], &error)) Fail(c + error);
            planned.timeGiven = true;
            break;
        }
        case FieldAttributes:
            r.Attributes = static_cast<DWORD>(Number(value, 0xFFFFFFFFu, c));
            planned.attributesGiven = true;
            break;
        case FieldDataBlock: {
            // Registry data may hold NUL bytes, so its length comes from the block and not from a
            // terminator.
            std::string block = Text(value, plan.codePage, c, true);
            CheckTextLength(block, v, RecordStringCapacity - 1, c);
            FreeKept(r.Data);
            r.Data = Keep(block);
            if (blockSizeGiven && r.ValueSize != block.size())
                Fail(c + "holds " + std::to_string(block.size()) + " bytes but ValueSize says " +
                     std::to_string(r.ValueSize));
            // The size follows the data: four bytes of Data without a ValueSize store 4, while a
            // stated ValueSize of 5 is refused above.
            r.ValueSize = static_cast<DWORD>(block.size());
            break;
        }
        default:
            if (char** t = RecordTextField(&r, f)) SetText(t, value, plan, RecordStringCapacity - 1, c);
            break;
        }
    }
    // Without Data, a non-zero size would announce bytes that the record does not hold.
    if ((type == SetRegistryValue || type == SetRegistryValueFixed) && !j.contains("Data") && r.ValueSize != 0)
        Fail(context("ValueSize") + "the record has no Data of that size");
    if ((type == SetRegistryValue || type == SetRegistryValueFixed) && v < 0x20105 && r.ValueSize > 255)
        Fail(context("Data") + "format " + FormatVersionText(v) + " stores registry data of at most 255 bytes");

    // What the loader refuses as a damaged package.
    if (type == SetVariable && r.ValueType > 9)
        Fail(context("ValueType") + "the variable slot must be 0 to 9");
    // Only the low four bits select the slot: 0x19 gives 9 and passes, 0x1A gives 10 and is
    // refused.
    if (type == AskUser && r.Param == 0xFF && (r.ValueType & 0x0F) > 9)
        Fail(context("ValueType") + "the answer slot (low four bits) must be 0 to 9");

    // The component records, as the loader merges them.
    switch (type) {
    case BeginComponent: {
        // emplace leaves an existing entry alone and returns it, so a BeginComponent with a known
        // name goes back to the earlier state instead of starting a new one.
        auto [at, added] = components.byName.emplace(FoldCase(r.Text), components.list.size());
        if (added) {
            components.list.push_back(ComponentState{});
            components.list.back().name = r.Text;
        }
        *current = &components.list[at->second];
        break;
    }
    case SetComponentVersion:
        // An empty version sets no condition and so needs no component.
        if (!*r.Text) break;
        if (!*current) Fail(prefix + "comes before the first BeginComponent, which it needs");
        // The new version is tested against the earlier one under the earlier record's match rule.
        // When it passes, it takes that version's place for the records that follow.
        if (!(*current)->version.empty() &&
            !MatchVersion(r.Text, (*current)->version.c_str(), static_cast<int>((*current)->match)))
            Fail(context("Text") + "the version \"" + r.Text + "\" conflicts with \"" + (*current)->version +
                 "\" of record " + std::to_string((*current)->versionRecord) +
                 " (the load would stop with message 11054)");
        (*current)->version = r.Text;
        (*current)->match = r.Param;
        (*current)->versionRecord = index;
        break;
    case SetComponentName:
        // Nothing is merged for names; only the position after a BeginComponent matters.
        if (*r.Text && !*current) Fail(prefix + "comes before the first BeginComponent, which it needs");
        break;
    case SetComponentLocation: {
        // The leading asterisk is not part of the compared location, so "*C:\App" and "C:\App"
        // agree.
        std::string name = r.Name[0] == '*' ? r.Name + 1 : r.Name;
        // A record without template, value or required file changes nothing, so it may stand
        // before the first BeginComponent.
        if (name.empty() && !*r.Data && !*r.SourcePath) break;
        if (!*current) Fail(prefix + "comes before the first BeginComponent, which it needs");
        MergeLocation(name, &(*current)->templ, &(*current)->templRecord, index, context("Name"), "location template");
        MergeLocation(r.Data, &(*current)->value, &(*current)->valueRecord, index, context("Data"), "location value");
        MergeLocation(r.SourcePath, &(*current)->required, &(*current)->requiredRecord, index,
                      context("SourcePath"), "required file");
        break;
    }
    default:
        break;
    }

    if (packed) {
        if (!j.contains("File") || !j["File"].is_string())
            Fail(context("File") + "a " + typeName + " record needs the host file to pack");
        planned.file = j["File"].get<std::string>();
    }
    // The copy shares its text pointers with the local record, which is fine because neither frees
    // them.
    plan.records.push_back(planned);
}

Json LoadManifest(const std::string& manifestPath) {
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) Fail("cannot read the manifest " + manifestPath);
    Json j;
    try {
        // main catches PackError only, so parser exceptions are turned into one here.
        j = Json::parse(in);
    } catch (const nlohmann::json::exception& e) {  // syntax errors, numbers out of range
        Fail("the manifest is not valid JSON: " + std::string(e.what()));
    }
    if (!j.is_object()) Fail("the manifest must be a JSON object");
    return j;
}

// Called twice: by main before the private machine starts, and by BuildPlan for the plan itself.
unsigned ManifestCodePage(const Json& j) {
    if (!j.contains("CodePage")) return 1252;
    unsigned cp = static_cast<unsigned>(Number(j["CodePage"], 65535, "field \"CodePage\": "));
    if (cp != 1252 && cp != 932) Fail("field \"CodePage\": 1252 or 932");
    return cp;
}

// Reads version, code page and deflate level before the header and records, which are checked and
// converted with them.
Plan BuildPlan(const Json& j, const std::string& manifestPath) {
    Plan plan;
    // Relative File paths are taken from the manifest's folder, so the build does not depend on
    // the current directory.
    const std::string folder = HostFolderOf(AbsoluteHostPath(manifestPath));
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        // Container and Components are accepted here but not used for the build.
        if (k != "FormatVersion" && k != "CodePage" && k != "DeflateLevel" && k != "Header" && k != "Records" &&
            k != "Kind" && k != "Container" && k != "Components")
            Fail("field \"" + k + "\": unknown manifest field");
    }
    if (j.contains("Kind") && !(j["Kind"].is_string() && j["Kind"].get<std::string>() == "I"))
        Fail("field \"Kind\": the builder writes packages (kind \"I\") only");
    if (j.contains("FormatVersion")) {
        if (!j["FormatVersion"].is_string() || !ParseFormatVersion(j["FormatVersion"].get<std::string>(), &plan.version))
            Fail("field \"FormatVersion\": expected \"MAJOR.MINOR.PATCH\"");
        if (plan.version < OldestFormatVersion || plan.version > NewestFormatVersion)
            Fail("field \"FormatVersion\": formats 1.0.0 to 3.0.2 can be written, not " +
                 j["FormatVersion"].get<std::string>());
    }
    plan.codePage = ManifestCodePage(j);
    if (j.contains("DeflateLevel")) {
        plan.deflateLevel = static_cast<int>(Number(j["DeflateLevel"], 10, "field \"DeflateLevel\": "));
        if (plan.deflateLevel < 1)
            Fail("field \"DeflateLevel\": packed files are always deflated: 1 to 10");
    }
    if (!j.contains("Header")) Fail("field \"Header\" is required");
    ReadHeader(j["Header"], plan);
    if (!j.contains("Records") || !j["Records"].is_array() || j["Records"].empty())
        Fail("field \"Records\": a package needs a non-empty array of records");
    Components components;
    // current points into this vector, so it must not reallocate. A record adds at most one
    // component, so room for one per record is enough.
    components.list.reserve(j["Records"].size());
    ComponentState* current = nullptr;
    for (size_t i = 0; i < j["Records"].size(); ++i) ReadRecord(j["Records"][i], i, plan, components, &current);
    for (PlannedRecord& p : plan.records)
        if (!p.file.empty()) p.file = AbsoluteHostPath(p.file, folder);
    return plan;
}

// ---------------------------------------------------------------- writing

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stub with its patch slot filled, and the container offset after it.
std::string PatchedStub(const std::string& stubPath, DWORD* base) {
    std::string stub = ReadWholeFile(stubPath);
    // The pattern is built with an explicit size because the array has no terminating NUL.
    const char tag[] = {SETWRIGHT_PATCH_SLOT_TAG_BYTES};
    const std::string pattern(tag, sizeof tag);
    size_t at = stub.find(pattern);
    if (at == std::string::npos) Fail(stubPath + ": no patch slot found (is it the installer program?)");
    // With two matches it would be unclear which one is the slot. Searching from at + 1 also finds
    // an overlapping match.
    if (stub.find(pattern, at + 1) != std::string::npos)
        Fail(stubPath + ": the patch slot tag occurs more than once");
    if (at + PatchSlotSize > stub.size()) Fail(stubPath + ": the patch slot is cut off");
    // The largest program accepted has 0x00FFFC00 bytes: adding 512 gives exactly 0x00FFFE00,
    // which still passes.
    if (stub.size() + 512 > 0x00FFFE00u)
        Fail(stubPath + ": the program is " + std::to_string(stub.size()) +
             " bytes long; an appended package is found only after programs below 16 MiB");
    const DWORD stubSize = static_cast<DWORD>(stub.size());
    char field[PatchSlotFieldSize] = {};
    // The number is written in decimal after a zero, so 123456 becomes "0123456". The rest of the
    // field stays zero from its initialiser.
    std::snprintf(field, sizeof field, "0%u", stubSize);
    std::memcpy(&stub[at + PatchSlotTagSize], field, PatchSlotFieldSize);
    // Reading the field back catches a number that snprintf had to cut short.
    if (StubSizeFromPatchSlotField(&stub[at + PatchSlotTagSize]) != stubSize) Fail("internal error: patch slot");
    *base = EmbeddedPackageBase(stubSize);
    // Pads with zero bytes up to the offset where the package starts.
    stub.resize(*base, '\0');
    return stub;
}

// ---------------------------------------------------------------- parallel compression

// The packed files are independent gzip members: workers compress them into memory, in
// any order, while the writer takes them in record order. At most window members wait in
// memory at a time.
struct CompressedMember {
    std::vector<BYTE> bytes;
    // ready is set on failure too; otherwise the writer would wait forever for a member that
    // cannot be made.
    bool ready = false, failed = false;
};

// State shared by the writer and the workers. sources, level, window and the size of members are
// fixed before the first thread starts; the counters, flags and member slots change under lock.
struct Compression {
    std::vector<std::string> sources;  // host files, in record order
    int level = DefaultDeflateLevel;
    size_t window = 0;
    std::vector<CompressedMember> members;
    size_t next = 0;   // the next source a worker takes
    size_t taken = 0;  // the members the writer has taken
    bool stop = false;
    bool writerWaiting = false;
    // Lets the writer skip the wake-up when no worker is waiting.
    unsigned workersWaiting = 0;
    std::mutex lock;
    std::condition_variable memberReady, roomFree;  // the writer waits on the one, workers on the other
    std::vector<std::thread> workers;
};

bool ReadHostFileInto(const std::string& path, std::vector<BYTE>* content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // The size is taken once. If the file shrinks meanwhile, read returns 0 early and the call
    // fails; bytes added later are not read.
    content->resize(ok ? static_cast<size_t>(st.st_size) : 0);
    size_t done = 0;
    while (ok && done < content->size()) {
        ssize_t n = read(fd, content->data() + done, content->size() - done);
        // A read interrupted by a signal is repeated and is not an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

void CompressWorker(Compression& c) {
    // content keeps its capacity from file to file, which saves allocations.
    std::vector<BYTE> content, member;
    for (;;) {
        size_t i;
        {
            std::unique_lock<std::mutex> hold(c.lock);
            // A worker may run at most window sources ahead of the writer. With a window of 16 and
            // nothing taken, sources 0 to 15 can start and 16 waits.
            while (!c.stop && c.next < c.sources.size() && c.next >= c.taken + c.window) {
                ++c.workersWaiting;
                c.roomFree.wait(hold);
                --c.workersWaiting;
            }
            // Checked again after waiting, because another worker may have taken the last source
            // or the run may have been stopped.
            if (c.stop || c.next >= c.sources.size()) return;
            i = c.next++;
        }
        // Reading and compressing run without the lock, so the workers really work in parallel.
        const bool ok = ReadHostFileInto(c.sources[i], &content) &&
                        CompressToMember(content.data(), content.size(), c.level, &member);
        std::lock_guard<std::mutex> hold(c.lock);
        // Swapping hands over the compressed bytes without a copy while the lock is held.
        c.members[i].bytes.swap(member);
        c.members[i].ready = true;
        c.members[i].failed = !ok;
        // The writer waits for member taken alone, so finishing any other one need not wake it; it
        // finds that one ready later.
        if (c.writerWaiting && i == c.taken) c.memberReady.notify_one();
    }
}

void StartCompression(Compression& c, unsigned threads) {
    // Done before a thread starts: workers hold references into this vector, and resizing it later
    // would invalidate them.
    c.members.resize(c.sources.size());
    // Four members per thread, so 8 threads allow 32 members in progress or waiting.
    c.window = 4 * size_t(threads);
    for (unsigned t = 0; t < threads && t < c.sources.size(); ++t) c.workers.emplace_back(CompressWorker, std::ref(c));
}

// The member of source i (taken in order); false when it could not be made.
bool TakeMember(Compression& c, size_t i, std::vector<BYTE>* member) {
    std::unique_lock<std::mutex> hold(c.lock);
    // Callers must take 0, 1, 2 and so on. A worker notifies only for the member equal to taken,
    // so waiting for another index could miss its wake-up.
    c.writerWaiting = true;
    c.memberReady.wait(hold, [&] { return c.members[i].ready; });
    c.writerWaiting = false;
    member->swap(c.members[i].bytes);
    // After the swap the slot holds the caller's previous buffer; assigning a fresh vector
    // releases that memory, which clear() would not.
    c.members[i].bytes = std::vector<BYTE>();
    c.taken = i + 1;
    // Waiting workers are woken when half the window is free, not for every member taken,
    // so that many small members cost few wake-ups.
    if (c.workersWaiting && c.next + c.window / 2 <= c.taken + c.window) c.roomFree.notify_all();
    return !c.members[i].failed;
}

// Stops the workers (also when the writer fails half way) and waits for them.
struct CompressionStop {
    Compression& c;
    ~CompressionStop() {
        {
            // The lock is released before the joins, since workers need it to see stop and leave.
            // A worker in the middle of a file finishes that file first.
            std::lock_guard<std::mutex> hold(c.lock);
            c.stop = true;
            c.roomFree.notify_all();
        }
        // Destroying a thread that is still joinable would end the program. With one thread
        // configured the list is empty.
        for (std::thread& t : c.workers) t.join();
    }
};

// ---------------------------------------------------------------- package

// The Windows path of a packed file: its folder's, found once per folder (each lookup
// walks the drive mappings), and its name in the code page.
std::string SourceWindowsPath(const std::string& hostFile, std::map<std::string, std::string>& folders) {
    const std::filesystem::path path(hostFile);
    // The entry is created empty, and added tells whether the folder still has to be looked up.
    auto [at, added] = folders.emplace(path.parent_path().string(), std::string());
    if (added) at->second = WindowsPathOf(at->first);
    // A folder without a Windows path falls back to asking for the file itself.
    if (at->second.empty()) return WindowsPathOf(hostFile);
    // A drive root already ends in a backslash: "C:\" gives "C:\a.txt", and "C:\pkg" gives
    // "C:\pkg\a.txt".
    return at->second + (at->second.back() == '\\' ? "" : "\\") + Utf8ToAnsi(path.filename().string());
}

// Writes the package to partial: optional stub, start, packed contents, header, records, end mark.
// Contents come before the records because these store the offset and length of their content. The
// finished file is then reopened and read through; main renames it only when this returns
// normally.
void WritePackage(Plan& plan, const std::string& partial, const std::string& stubPath, bool selfInstalling,
                  unsigned threads) {
    DWORD base = 0;
    if (selfInstalling) {
        std::string stub = PatchedStub(stubPath, &base);
        // The block ends before the file is opened again below, so the stub is completely written
        // and closed by then.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(stub.data(), static_cast<std::streamsize>(stub.size()));
        if (!out.flush()) Fail("cannot write " + partial);
    }
    const std::string windowsPath = WindowsPathOf(partial);
    // OPEN_EXISTING keeps the stub just written; CREATE_ALWAYS would empty the file.
    BufferedFile* file = OpenBufferedFile(windowsPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          selfInstalling ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_BUFFERED_FILE) Fail("cannot create " + partial);
    SeekBufferedFile(file, static_cast<LONG>(base), nullptr, FILE_BEGIN);
    // The packing calls below take no file argument, so these globals of the description code are
    // set before them.
    DescriptionBase = base;
    DescriptionFileName[0] = 0;
    OpenDescriptionHandle = file;
    const DWORD v = plan.version;

    WriteDescriptionStartFor(file, 'I', InstallationKindText, v);

    // The packed contents, in record order, between the start and the header fields.
    SetCompressionLevel(plan.deflateLevel);
    Compression compression;
    compression.level = plan.deflateLevel;
    // Declared after compression and therefore destroyed first, so the threads are joined while
    // the mutex and vectors still exist. This also holds when Fail leaves the function half way.
    CompressionStop stopCompression{compression};
    if (threads > 1) {
        // Uses the same test on file as the main loop, so the sources line up with packedCount
        // there.
        for (const PlannedRecord& p : plan.records)
            if (!p.file.empty()) compression.sources.push_back(p.file);
        StartCompression(compression, threads);
    }
    std::vector<BYTE> member;
    // Counts packed records only. It differs from i as soon as a record without a file comes in
    // between.
    size_t packedCount = 0;
    std::map<std::string, std::string> sourceFolders;
    for (size_t i = 0; i < plan.records.size(); ++i) {
        PlannedRecord& p = plan.records[i];
        if (p.file.empty()) continue;
        ActionRecord& r = p.record;
        const std::string where = "record " + std::to_string(i) + " (" + RecordTypeName(r.Type) + "): field \"File\": ";
        struct stat st;
        if (stat(p.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(where + "no such file: " + p.file);
        // Sizes are stored in 32 bits, so a larger file could not be described.
        if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) Fail(where + p.file + " is 4 GiB or larger");
        DWORD offset = 0, length = 0, high = 0, low = 0, attributes = 0;
        const std::string source = SourceWindowsPath(p.file, sourceFolders);
        const bool packed =
            threads > 1 ? TakeMember(compression, packedCount++, &member) &&
                              WriteMemberIntoDescription(member, &offset, &length, &high, &low, &attributes, source.c_str())
                        : CompressIntoDescription(&offset, &length, &high, &low, &attributes, source.c_str());
        if (!packed) Fail(where + "cannot pack " + p.file);
        // Checked after each content, before the position is relied on for the next one.
        if (StreamPosition > StreamLimit) Fail("the package would be larger than 2 GiB");
        // Stored relative to the package start, so a package has the same offsets with or without
        // a stub: with base 4096, a content at 4196 is stored as 100.
        r.DataOffset = offset - base;
        r.DataLength = length;
        if (!p.sizeGiven) {
            // Matches ReadRecord, where OldSize counts as the given size for this type.
            if (r.Type == RestoreFile) r.OldSize = static_cast<DWORD>(st.st_size);
            else r.NewSize = static_cast<DWORD>(st.st_size);
        }
        if (!p.timeGiven) {
            // The high half goes first, the low half second.
            r.FileTime[0] = high;
            r.FileTime[1] = low;
        }
        if (!p.attributesGiven) r.Attributes = attributes;
    }

    WritePackageHeaderFor(file, &plan.header, v);
    for (size_t i = 0; i < plan.records.size(); ++i) {
        if (!WriteRecordFields(file, &plan.records[i].record, v))
            Fail("record " + std::to_string(i) + ": cannot be written");
        if (StreamPosition > StreamLimit) Fail("the package would be larger than 2 GiB");
    }
    // A zero in place of a record type ends the list; the read-back loop below stops at it.
    WriteDescriptionByte(file, 0);
    if (!SealDescription(file)) Fail("cannot finish " + partial);
    // Cleared before the close, so the global does not keep a handle that is no longer valid.
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    // The result counts, because closing can still have buffered bytes to write.
    if (!CloseBufferedFile(file)) Fail("cannot write " + partial);

    // Read back: the container check and the record count show any write that failed.
    file = OpenBufferedFile(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_BUFFERED_FILE || !CheckDescriptionIntegrity(file))
        Fail("the written package does not pass the container check");
    PackageHeader* header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    ReadPackageHeader(file, header, 11007);
    size_t count = 0;
    static char buffer[RecordStringCapacity];
    // Zero or a negative value ends the loop, so a list that breaks off early ends quietly here
    // and shows in the count afterwards.
    for (int type = ReadDescriptionByte(file); type > 0; type = ReadDescriptionByte(file), ++count) {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        r->Type = static_cast<DWORD>(type);
        const int result = ReadRecordFields(file, r, buffer);
        // Freed before the result is tested, because Fail would leave without freeing it. One
        // record is held at a time.
        FreeRecordList(r);
        if (result != RecordReadOk) Fail("the written package does not read back");
    }
    FreePackageHeader(header);
    CloseBufferedFile(file);
    if (count != plan.records.size()) Fail("the written package does not read back");
    // The mode is set on the partial file, so the program is already executable when it appears
    // under its final name.
    if (selfInstalling) chmod(partial.c_str(), 0755);
}

std::string DefaultStub() {
    char self[4096];
    // readlink writes no terminator, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // Without the program's own path, the stub is looked for in the current directory.
    if (n <= 0) return "Setwright.exe";
    self[n] = 0;
    return HostFolderOf(self) + "/Setwright.exe";
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifest, output, stub;
    bool selfInstalling = false;
    // hardware_concurrency may return 0 when the number is unknown; max turns that into one
    // thread.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that is last and lacks its value fails its test here and reaches the usage
        // text in the final branch.
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--self-installing") selfInstalling = true;
        else if (a == "--stub" && i + 1 < argc) stub = argv[++i];
        else if (a == "--threads" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long n = std::strtoul(argv[++i], &end, 10);
            // *end refuses trailing characters as in "4x". An empty argument converts to 0, and
            // "-1" wraps to a huge number; the range test refuses both.
            if (*end || n < 1 || n > 1024) {
                std::fputs(Usage, stderr);
                return 2;
            }
            threads = static_cast<unsigned>(n);
        }
        else if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && manifest.empty()) manifest = a;
        else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    // A stub makes sense only for a self-installing output, so giving one without that option is a
    // usage error.
    if (manifest.empty() || output.empty() || (!stub.empty() && !selfInstalling)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (stub.empty()) stub = DefaultStub();

    try {
        // Texts compare and convert in the manifest's code page: the private machine
        // comes first, then the manifest is checked.
        Json json = LoadManifest(manifest);
        std::string error;
        if (!StartPrivateMachine(ManifestCodePage(json), &error)) Fail("cannot prepare the work area: " + error);
        Plan plan = BuildPlan(json, manifest);
        // Installed before the first package byte is written, so a fatal report during writing
        // still removes the partial file.
        FatalReportHandler = OnFatalReport;
        const std::string target = AbsoluteHostPath(output);
        // Lying in the target's folder, the file can be renamed without crossing file systems. The
        // process number keeps simultaneous runs from sharing a name.
        g_partialPath = target + ".partial-" + std::to_string(getpid());
        WritePackage(plan, g_partialPath, stub, selfInstalling, threads);
        if (rename(g_partialPath.c_str(), target.c_str()) != 0)
            Fail("cannot rename the output to " + target + ": " + std::strerror(errno));
        // The name no longer exists after the rename, so there is nothing left to remove.
        g_partialPath.clear();
    } catch (const PackError& e) {
        // Does nothing when the manifest was refused, as no output name had been set by then.
        RemovePartial();
        FreePlanBlocks();
        std::fprintf(stderr, "setwright-pack: %s: %s\n", manifest.c_str(), e.message.c_str());
        return 1;
    }
    FreePlanBlocks();
    return 0;
}
