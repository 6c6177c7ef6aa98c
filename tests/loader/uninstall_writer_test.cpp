// The uninstall data writer: what it writes is read back by the loader record for record,
// the records in memory stay as they were, records the format cannot hold are refused and
// a failed write is reported.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "description/container.h"
#include "loader/loader_fixture.h"
#include "platform/process_state.h"
#include "winapi/faults.h"
#include "winapi/winapi.h"

using namespace winapi;
using namespace loader_test;

namespace {

std::string Str(const char* t) { return t ? t : ""; }

// Sets a text value below HKEY_LOCAL_MACHINE, the key made as needed.
LONG RegSetValueForTest(const char* key, const char* name, const char* text) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(k);
    return r;
}

// A registry data block with a NUL inside, as binary values have.
const char BlockBytes[] = {'a', 'b', 0, 'c', 'd'};
constexpr DWORD BlockSize = sizeof BlockBytes;

class UninstallWriterTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        header.ProductName = const_cast<char*>("Tracer");
        header.ProductTitle = const_cast<char*>("Quillfen Tracer");
        header.ProductVersion = const_cast<char*>("5.1");
        header.PackageName = const_cast<char*>("PKG");
        header.PackageKindWord = const_cast<char*>("Extrakit");
        header.UninstallDataMode = 'B';
        header.VersionMatch = 0x96;
    }
    void TearDown() override {
        for (ActionRecord* r : made_) {
            r->Next = nullptr;
            FreeRecordList(r);
        }
        unsetenv("SETWRIGHT_FAULT");
        ReloadFaultInjection();
        LoaderTest::TearDown();
    }

    // A record of the list being built, linked after the one made before it.
    ActionRecord* Make(DWORD type, char phase = 'S', char scope = 'U', char resolved = 'R') {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        r->Type = type;
        r->Phase = phase;
        r->Scope = scope;
        r->Resolved = resolved;
        r->Header = &header;
        made_.push_back(r);
        return r;
    }
    // Links the records into a list, in order; the first.
    static ActionRecord* Link(const std::vector<ActionRecord*>& records) {
        for (size_t i = 0; i < records.size(); ++i) records[i]->Next = i + 1 < records.size() ? records[i + 1] : nullptr;
        return records.empty() ? nullptr : records.front();
    }

    // Every field of the type's layout filled with a value of its own.
    void Fill(ActionRecord* r, int seed) {
        BYTE fields[MaxRecordFields];
        int count = RecordFieldLayout(r->Type, NewestFormatVersion, fields);
        ASSERT_GE(count, 0) << r->Type;
        std::vector<BYTE> all(fields, fields + count);
        if (r->Type == If || r->Type == IfNot) {
            BYTE operands[2];
            int n = IfOperandLayout(r->Param, operands);
            all.insert(all.end(), operands, operands + n);
        }
        const std::string stem = Str(RecordTypeName(r->Type)) + "." + std::to_string(seed) + ".";
        for (BYTE f : all) {
            switch (f) {
            case FieldOptions: r->Options = static_cast<BYTE>(0x30 + seed % 64); break;
            case FieldParamByte: if (r->Param == 0) r->Param = static_cast<BYTE>(0x40 + seed % 64); break;
            case FieldParamU32: r->Param = 0x01000000u + seed; break;
            case FieldValueTypeByte: r->ValueType = 3; break;
            case FieldValueTypeU32: r->ValueType = 0x02000000u + seed; break;
            case FieldValueSizeU32:
                r->ValueSize = r->Type == ExtractTempFile ? 0x40000083u : 0x00A10000u + seed;
                break;
            case FieldRoot: r->Root = 200 + seed % 2; break;
            case FieldDataOffset: r->DataOffset = 0x03000000u + seed; break;
            case FieldDataLength: r->DataLength = 0x04000000u + seed; break;
            case FieldNewSize: r->NewSize = 0x05000000u + seed; break;
            case FieldOldSize: r->OldSize = 0x06000000u + seed; break;
            case FieldChecksum: r->Checksum = 0x07000000u + seed; break;
            case FieldFileTime:
                r->FileTime[0] = 1;  // the time of the file to make: not what is stored
                r->FileTime[1] = 2;
                r->SavedTime[0] = 0x01D00000u + seed;
                r->SavedTime[1] = 0x80000000u + seed;
                break;
            case FieldAttributes:
                r->Attributes = 0x10;
                r->SavedAttributes = 0x21;
                break;
            case FieldDataBlock: {
                r->ValueSize = BlockSize;
                char* block = static_cast<char*>(HeapAllocZero(BlockSize + 1));
                std::memcpy(block, BlockBytes, BlockSize);
                r->Data = block;
                break;
            }
            case FieldIfOperands: break;
            default:
                if (char** text = RecordTextField(r, f)) *text = DuplicateText((stem + std::to_string(f)).c_str());
                break;
            }
        }
    }

    // Writes the uninstall data file name: start, header, the records; the writer's result.
    int WriteFile(const std::string& name, ActionRecord* first, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        BufferedFile* f = OpenBufferedFile(WinPath(name).c_str(), access, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(f, INVALID_BUFFERED_FILE);
        DescriptionBase = 0;
        EXPECT_EQ(WriteDescriptionStart(f, &header), 1);
        EXPECT_EQ(WritePackageHeader(f, &header), 1);
        int result = WriteUninstallRecords(f, first);
        CloseBufferedFile(f);
        return result;
    }
    // The file read back as uninstall data.
    std::vector<ActionRecord*> ReadBack(const std::string& name) {
        UninstallMode = 1;
        ActionRecord* first = Load(name, nullptr, 'U');
        UninstallMode = 0;
        return ToVector(first);
    }

    PackageHeader header{};
    std::vector<ActionRecord*> made_;
};

// What a record must read back as: the fields of its layout, with the saved time and
// attributes in place of the file's, and an empty text for the conditions that test only
// their target.
void ExpectReadBack(const ActionRecord& want, const ActionRecord& got) {
    SCOPED_TRACE(Str(RecordTypeName(want.Type)) + " param " + std::to_string(want.Param));
    EXPECT_EQ(got.Phase, want.Phase);
    EXPECT_EQ(got.Scope, want.Scope);
    EXPECT_EQ(got.Resolved, want.Resolved);
    EXPECT_EQ(got.Origin, 'U');
    BYTE fields[MaxRecordFields];
    int count = RecordFieldLayout(want.Type, NewestFormatVersion, fields);
    std::vector<BYTE> all(fields, fields + count);
    if (want.Type == If || want.Type == IfNot) {
        BYTE operands[2];
        int n = IfOperandLayout(want.Param, operands);
        all.insert(all.end(), operands, operands + n);
    }
    for (BYTE f : all) {
        SCOPED_TRACE(static_cast<int>(f));
        switch (f) {
        case FieldOptions: EXPECT_EQ(got.Options, want.Options); break;
        case FieldParamByte: EXPECT_EQ(got.Param, want.Param & 0xFF); break;
        case FieldParamU32: EXPECT_EQ(got.Param, want.Param); break;
        case FieldValueTypeByte:
        case FieldValueTypeU32: EXPECT_EQ(got.ValueType, want.ValueType); break;
        case FieldValueSizeU32:
            if (want.Type == ExtractTempFile) EXPECT_EQ(got.ValueSize, want.ValueSize & 0x00FFFFFF);
            else EXPECT_EQ(got.ValueSize, want.ValueSize);
            break;
        case FieldRoot: EXPECT_EQ(got.Root, want.Root); break;
        case FieldDataOffset: EXPECT_EQ(got.DataOffset, want.DataOffset); break;
        case FieldDataLength: EXPECT_EQ(got.DataLength, want.DataLength); break;
        case FieldNewSize: EXPECT_EQ(got.NewSize, want.NewSize); break;
        case FieldOldSize: EXPECT_EQ(got.OldSize, want.OldSize); break;
        case FieldChecksum: EXPECT_EQ(got.Checksum, want.Checksum); break;
        case FieldFileTime:
            EXPECT_EQ(got.FileTime[0], want.SavedTime[0]);
            EXPECT_EQ(got.FileTime[1], want.SavedTime[1]);
            break;
        case FieldAttributes: EXPECT_EQ(got.Attributes, want.SavedAttributes); break;
        case FieldDataBlock:
            ASSERT_NE(got.Data, nullptr);
            EXPECT_EQ(std::string(got.Data, want.ValueSize), std::string(want.Data, want.ValueSize));
            break;
        case FieldIfOperands: break;
        case FieldSourcePath:
            if ((want.Type == If || want.Type == IfNot) && (want.Param == 0x10 || want.Param == 0x13)) {
                EXPECT_EQ(Str(got.SourcePath), "");
                break;
            }
            [[fallthrough]];
        default: {
            char** wantText = RecordTextField(const_cast<ActionRecord*>(&want), f);
            char** gotText = RecordTextField(const_cast<ActionRecord*>(&got), f);
            ASSERT_TRUE(wantText && gotText);
            EXPECT_EQ(Str(*gotText), Str(*wantText));
            break;
        }
        }
    }
}

// A record in memory: its fixed part and its texts.
struct RecordImage {
    ActionRecord fixed;
    std::vector<std::string> texts;
};
RecordImage ImageOf(const ActionRecord* r) {
    RecordImage image{*r, {}};
    for (const char* t : {r->Name, r->Data, r->SourcePath, r->TargetPath, r->Text}) image.texts.push_back(Str(t));
    for (const char* t : r->Extra) image.texts.push_back(Str(t));
    return image;
}
bool SameImage(const RecordImage& a, const RecordImage& b) {
    return std::memcmp(&a.fixed, &b.fixed, sizeof a.fixed) == 0 && a.texts == b.texts;
}

TEST_F(UninstallWriterTest, EveryStorableTypeReadsBackFieldForField) {
    std::vector<ActionRecord*> list;
    ActionRecord* begin = Make(BeginComponent);
    begin->Text = DuplicateText("Main");
    list.push_back(begin);
    int seed = 1;
    for (DWORD t = 0; t < 256; ++t) {
        // Stored as records of their own; the installer records are converted again when
        // read and have tests of their own in the loader.
        if (!RecordCodeInFile(t) || t == CloseUninstallData || t == Done || t == Placeholder ||
            t == RegisterInstallerVersion || t == InstallUninstaller || t == BeginComponent)
            continue;
        std::vector<DWORD> params = {0};
        if (t == If || t == IfNot) params = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x2D, 0xC8};
        for (DWORD p : params) {
            ActionRecord* r = Make(t, seed % 2 ? 'S' : 'E', seed % 3 ? 'U' : 0, seed % 2 ? 'R' : '-');
            r->Param = p;
            Fill(r, seed++);
            list.push_back(r);
        }
    }
    ActionRecord* first = Link(list);
    std::vector<RecordImage> before;
    for (ActionRecord* r : list) before.push_back(ImageOf(r));

    ASSERT_EQ(WriteFile("all.swu", first), UninstallDataWritten);

    for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(SameImage(before[i], ImageOf(list[i]))) << i;
    std::vector<ActionRecord*> got = ReadBack("all.swu");
    ASSERT_EQ(got.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(got[i]->Type, list[i]->Type);
        ExpectReadBack(*list[i], *got[i]);
    }
    EXPECT_EQ(Str(got[0]->Header->ProductName), "Tracer");
    EXPECT_EQ(Str(got[0]->Header->PackageName), "PKG");
}

TEST_F(UninstallWriterTest, RewritesChangeOnlyTheBytesWritten) {
    struct Case {
        DWORD type;
        DWORD valueSize;
        DWORD wantType;
        DWORD wantValueSize;
    } cases[] = {
        {RemoveInstalledFile, 0, DeleteFile, 0},
        {ExtractTempFile, 0x00000002, ExtractTempFile, 0x80},           // a new file
        {ExtractTempFile, 0x00001202, ExtractTempFile, 0x1280},         // the other bits kept
        {ExtractTempFile, 0x40000083, ExtractTempFile, 0x83},           // already rewritten
        {ExtractTempFile, 0xC5123480, ExtractTempFile, 0x123480},       // top 8 bits never stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueSize);
        ActionRecord* r = Make(c.type);
        if (c.type == RemoveInstalledFile) r->Data = DuplicateText("C:\\APP\\NEW.DLL");
        else Fill(r, 7);
        r->ValueSize = c.valueSize;
        const RecordImage before = ImageOf(r);
        ASSERT_EQ(WriteFile("rewrite.swu", Link({r})), UninstallDataWritten);
        EXPECT_TRUE(SameImage(before, ImageOf(r)));
        std::vector<ActionRecord*> got = ReadBack("rewrite.swu");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->Type, c.wantType);
        EXPECT_EQ(got[0]->ValueSize, c.wantValueSize);
        EXPECT_EQ(Str(got[0]->Data), Str(r->Data));
    }
}

TEST_F(UninstallWriterTest, SkippedAndHeadlessRecordsLeaveNoTrace) {
    ActionRecord* keep = Make(KeepMarker);
    keep->Text = DuplicateText("kept");
    ASSERT_EQ(WriteFile("plain.swu", Link({keep})), UninstallDataWritten);

    ActionRecord* notWritten = Make(SetStatusText, 'N', 'N');
    notWritten->Data = DuplicateText("never stored");
    ActionRecord* done = Make(Done);
    ActionRecord* placeholder = Make(Placeholder);
    ActionRecord* copy = Make(CopyUninstaller, 'N', 'N');  // refused, were it written
    ASSERT_EQ(WriteFile("mixed.swu", Link({done, notWritten, keep, placeholder, copy})), UninstallDataWritten);

    EXPECT_EQ(testing_support::ReadHostFile(HostPath("mixed.swu")),
              testing_support::ReadHostFile(HostPath("plain.swu")));
    std::vector<ActionRecord*> got = ReadBack("mixed.swu");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Str(got[0]->Text), "kept");
    EXPECT_EQ(got[0]->Scope, 'U');
}

TEST_F(UninstallWriterTest, AnEmptyListIsAValidFile) {
    ASSERT_EQ(WriteFile("empty.swu", nullptr), UninstallDataWritten);
    OpenDescriptionHandle = OpenBufferedFile(WinPath("empty.swu").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(CheckDescriptionIntegrity(OpenDescriptionHandle), 1);
}

TEST_F(UninstallWriterTest, CleanUninstallDataIsWrittenAsItsExpansion) {
    struct Want {
        DWORD type;
        char resolved;
        std::string text;  // Data, or the pattern of the condition
    };
    const struct {
        const char* data;
        std::vector<Want> want;
    } cases[] = {
        {"C:\\APP\\Backups\\PKG.SWU",
         {{CloseUninstallData, '-', ""},
          {DeleteFileToBackup, '-', "C:\\APP\\Backups\\PKG.SWU"},
          {IfNot, 'R', "C:\\APP\\Backups\\*.SWU"},
          {DeleteFileToBackup, 'R', "C:\\APP\\Backups\\README.TXT"},
          {EndIf, '-', ""},
          {RemoveDirectoryLate, '-', "C:\\APP\\Backups"}}},
        {"PKG.SWU", {{CloseUninstallData, '-', ""}, {DeleteFileToBackup, '-', "PKG.SWU"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        ActionRecord* clean = Make(CleanUninstallData, 'S', 'U', 'R');
        clean->Data = DuplicateText(c.data);
        const RecordImage before = ImageOf(clean);
        ASSERT_EQ(WriteFile("clean.swu", Link({clean})), UninstallDataWritten);
        EXPECT_TRUE(SameImage(before, ImageOf(clean)));
        std::vector<ActionRecord*> got = ReadBack("clean.swu");
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i]->Type, c.want[i].type);
            EXPECT_EQ(got[i]->Phase, 'N');
            EXPECT_EQ(got[i]->Scope, 0);
            EXPECT_EQ(got[i]->Resolved, c.want[i].resolved);
            if (got[i]->Type == IfNot) {
                EXPECT_EQ(got[i]->Param, 0x13u);
                EXPECT_EQ(Str(got[i]->Text), c.want[i].text);
                EXPECT_EQ(Str(got[i]->SourcePath), "");
            } else if (!c.want[i].text.empty()) {
                EXPECT_EQ(Str(got[i]->Data), c.want[i].text);
            }
        }
    }
}

TEST_F(UninstallWriterTest, LengthsWithoutACodeArePaddedAndReadBackUnchanged) {
    for (DWORD n : {3567u, 3568u, 3700u, 3823u, 3824u}) {
        SCOPED_TRACE(n);
        std::string text(n, 'x');
        text[0] = 'A';
        text[n - 1] = 'Z';
        ActionRecord* status = Make(SetStatusText);
        status->Data = DuplicateText(text.c_str());
        ActionRecord* value = Make(SetRegistryValue);
        value->ValueType = REG_BINARY;
        value->ValueSize = n;
        value->Name = DuplicateText("Blob");
        char* block = static_cast<char*>(HeapAllocZero(n + 1));
        for (DWORD i = 0; i < n; ++i) block[i] = static_cast<char>(i * 7 + 1);
        value->Data = block;
        ASSERT_EQ(WriteFile("gap.swu", Link({status, value})), UninstallDataWritten);
        std::vector<ActionRecord*> got = ReadBack("gap.swu");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(Str(got[0]->Data), text);
        EXPECT_EQ(got[1]->ValueSize, n);
        EXPECT_EQ(std::string(got[1]->Data, n), std::string(block, n));
        EXPECT_EQ(got[1]->Data[n], 0);
    }
}

TEST_F(UninstallWriterTest, RecordsTheFormatCannotHoldAreRefused) {
    struct Case {
        const char* what;
        DWORD type;
        DWORD valueSize;
        DWORD textLength;  // of Data; for SetRegistryValue the block is valueSize bytes
        bool block;
    } cases[] = {
        {"close of its own", CloseUninstallData, 0, 0, false},
        {"memory only: revert", RevertRestoredFile, 0, 4, false},
        {"memory only: delete without backup", DeleteFileNoBackup, 0, 4, false},
        {"memory only: uninstaller copy", CopyUninstaller, 0, 4, false},
        {"code not in files", 0x83, 0, 0, false},
        {"code above the catalogue", 0xFB, 0, 0, false},
        {"temporary file of another kind", ExtractTempFile, 0x03, 4, false},
        {"text without a length code", SetStatusText, 0, MaxDescriptionStringLength + 1, false},
        {"block the loader refuses", SetRegistryValue, RecordStringCapacity, 0, true},
        {"block without its bytes", SetRegistryValue, 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActionRecord* keep = Make(KeepMarker);
        keep->Text = DuplicateText("before");
        ActionRecord* r = Make(c.type);
        r->ValueSize = c.valueSize;
        if (c.textLength) r->Data = DuplicateText(std::string(c.textLength, 'd').c_str());
        if (c.block) r->Data = static_cast<char*>(HeapAllocZero(c.valueSize + 1));
        const RecordImage before = ImageOf(r);
        EXPECT_EQ(WriteFile("refused.swu", Link({keep, r})), UninstallRecordRefused);
        EXPECT_TRUE(SameImage(before, ImageOf(r)));
    }
    // The longest text that has a code is stored.
    ActionRecord* longest = Make(SetStatusText);
    longest->Data = DuplicateText(std::string(MaxDescriptionStringLength, 'd').c_str());
    EXPECT_EQ(WriteFile("longest.swu", Link({longest})), UninstallDataWritten);
}

TEST_F(UninstallWriterTest, AFailedWriteIsReported) {
    // A fault in the records' own writes (a list larger than the file's buffer) and in the
    // last write, which the seal makes.
    for (int records : {1, 400}) {
        SCOPED_TRACE(records);
        std::vector<ActionRecord*> list;
        for (int i = 0; i < records; ++i) {
            ActionRecord* r = Make(SetStatusText);
            r->Data = DuplicateText(std::string(60, 'a' + i % 26).c_str());
            list.push_back(r);
        }
        BufferedFile* f = OpenBufferedFile(WinPath("fault.swu").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        ASSERT_EQ(WriteDescriptionStart(f, &header), 1);
        ASSERT_EQ(WritePackageHeader(f, &header), 1);
        ASSERT_TRUE(FlushBufferedFile(f));
        setenv("SETWRIGHT_FAULT", "file-write:1", 1);
        ReloadFaultInjection();
        EXPECT_EQ(WriteUninstallRecords(f, Link(list)), UninstallDataWriteFailed);
        unsetenv("SETWRIGHT_FAULT");
        ReloadFaultInjection();
        CloseBufferedFile(f);
    }
    // A file the writer cannot read back cannot be sealed.
    ActionRecord* keep = Make(KeepMarker);
    keep->Text = DuplicateText("kept");
    EXPECT_EQ(WriteFile("writeonly.swu", Link({keep}), GENERIC_WRITE), UninstallDataWriteFailed);
}

TEST_F(UninstallWriterTest, AFailedHeaderWriteIsReported) {
    for (int stage : {0, 1}) {
        SCOPED_TRACE(stage);
        BufferedFile* f = OpenBufferedFile(WinPath("head.swu").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        if (stage == 1) ASSERT_EQ(WriteDescriptionStart(f, &header), 1);
        setenv("SETWRIGHT_FAULT", "file-write:1", 1);
        ReloadFaultInjection();
        EXPECT_EQ(stage == 0 ? WriteDescriptionStart(f, &header) : WritePackageHeader(f, &header), 0);
        unsetenv("SETWRIGHT_FAULT");
        ReloadFaultInjection();
        CloseBufferedFile(f);
    }
}

}  // namespace

namespace {

TEST_F(UninstallWriterTest, InstallerRecordsAreWrittenHeadOnlyAndConvertedWhenRead) {
    // This program's version stamped and its uninstaller copy in the component's folder:
    // both records read back as Done, and the record after them reads back whole.
    ASSERT_EQ(RegSetValueForTest("Software\\Quillfen\\Setwright", "InstallerVersion", "3.0.11"), ERROR_SUCCESS);
    char windows[MAX_PATH] = "";
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    HANDLE h = CreateFileA((std::string(windows) + "\\QFUnSetwright.EXE").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    ActionRecord* begin = Make(BeginComponent);
    begin->Text = DuplicateText("Windows");
    ActionRecord* stamp = Make(RegisterInstallerVersion);
    ActionRecord* copy = Make(InstallUninstaller);
    ActionRecord* after = Make(KeepMarker);
    after->Text = DuplicateText("after");
    ASSERT_EQ(WriteFile("stamp.swu", Link({begin, stamp, copy, after})), UninstallDataWritten);
    std::vector<ActionRecord*> got = ReadBack("stamp.swu");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1]->Type, static_cast<DWORD>(Done));
    EXPECT_EQ(got[2]->Type, static_cast<DWORD>(Done));
    EXPECT_EQ(got[3]->Type, static_cast<DWORD>(KeepMarker));
    EXPECT_EQ(Str(got[3]->Text), "after");
    EXPECT_EQ(got[3]->Phase, 'S');
}

}  // namespace
