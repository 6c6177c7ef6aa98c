// The shell: COM's shell link object and the .lnk format, special folders, ShellExecute
// through HKCR, and the built-in trust check and status report libraries.
#include "winapi/shell.h"
#include "winapi/paths_internal.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/process_internal.h"
#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {

namespace {

// ---------------------------------------------------------------- small helpers

// At most max bytes of a text, cut before a double-byte character that would be split.
std::string CutText(const char* text, size_t max) {
    // A null text counts as an empty one, so callers may pass optional strings straight through.
    std::string s = text ? text : "";
    return s.substr(0, internal::CharacterPrefix(s, max));
}

// Text that does not fit is cut, not refused: with size 4, "abcdef" becomes "abc" plus its NUL and
// the answer is still S_OK. Only a null buffer or a size below 1 fails.
HRESULT CopyText(const std::string& text, LPSTR out, int size) {
    if (!out || size <= 0) return E_INVALIDARG;
    std::string t = CutText(text.c_str(), static_cast<size_t>(size - 1));
    std::memcpy(out, t.c_str(), t.size() + 1);
    return S_OK;
}

// A REG_SZ or REG_EXPAND_SZ value up to its first NUL; false for any other.
bool ReadRegText(HKEY root, const std::string& key, const char* name, std::string* out, DWORD* typeOut = nullptr) {
    DWORD type = 0;
    std::string data;
    // On failure *out and *typeOut stay as the caller set them, so a default given beforehand
    // survives a missing value.
    if (ReadRegistryValue(root, key.c_str(), name, &type, &data) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *out = data.substr(0, data.find('\0'));
    if (typeOut) *typeOut = type;
    return true;
}

std::string FullPath(const std::string& path) {
    if (path.empty()) return path;
    char buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    // On success GetFullPathNameA answers the length without the NUL; when the buffer is too small
    // it answers the size it needs. So only a result above 0 and below the buffer size means buf
    // holds a path; otherwise the input is handed back unchanged.
    return n > 0 && n < sizeof buf ? std::string(buf) : path;
}

// Whole content of a file through the file layer.
bool ReadWholeFile(LPCSTR path, std::string* out) {
    // Sharing only reads makes this open fail while another handle has the file open for writing,
    // so a half-written file is not picked up.
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    out->clear();
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file and leaves ok true; a failed read ends
    // the loop with ok false.
    while ((ok = ReadFile(f, buf, sizeof buf, &got, nullptr) != FALSE) && got > 0) {
        out->append(buf, got);
        if (out->size() > (64u << 20)) {  // no shell file is this large
            ok = false;
            SetLastError(ERROR_INVALID_DATA);
            break;
        }
    }
    // The error is taken before CloseHandle, which may overwrite it, and put back only on failure.
    DWORD e = GetLastError();
    CloseHandle(f);
    if (!ok) SetLastError(e);
    return ok;
}

bool WriteWholeFile(LPCSTR path, const std::string& data) {
    // CREATE_ALWAYS empties an existing file as it opens, so the old content is gone even when the
    // write then fails. Share mode 0 keeps every other open out until the handle is closed.
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
    DWORD e = GetLastError();
    // A close that fails after a good write counts as a failed write and leaves its own last
    // error; after a failed write the error saved above is restored instead.
    if (!CloseHandle(f) && ok) return false;
    if (!ok) SetLastError(e);
    return ok;
}

// ---------------------------------------------------------------- Shell Link binary format

constexpr uint32_t kHeaderSize = 0x4C;
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Bits of the flags field at offset 20 of the link header. From here to HasIconLocation, a set bit
// means that its section follows the header, and the sections stand in the order of the bits.
// EncodeShellLink and DecodeShellLink both depend on that order.
constexpr uint32_t HasLinkTargetIDList = 0x01;
constexpr uint32_t HasLinkInfo = 0x02;
constexpr uint32_t HasName = 0x04;
constexpr uint32_t HasRelativePath = 0x08;
constexpr uint32_t HasWorkingDir = 0x10;
constexpr uint32_t HasArguments = 0x20;
constexpr uint32_t HasIconLocation = 0x40;
// Adds no section: it makes the counted strings 16-bit text. The encoder leaves it clear and
// writes bytes; the decoder accepts both forms.
constexpr uint32_t IsUnicode = 0x80;
// These two belong to the flags at offset 8 of the link info block, not to the header flags,
// although the values overlap.
constexpr uint32_t VolumeIDAndLocalBasePath = 0x1;
constexpr uint32_t CommonNetworkRelativeLinkAndPathSuffix = 0x2;

// The Put functions append in little-endian order byte by byte, so the result does not depend on
// the host's byte order.
void Put16(std::string& b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Overwrites four bytes already present, for sizes and offsets known only later. The caller must
// make sure that at + 4 does not pass the end of b.
void Set32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutSz(std::string& b, const std::string& s) {
    b += s;
    b += '\0';
}

std::vector<std::string> SplitPath(const std::string& p) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is stored too. Empty
    // parts are dropped: "\\srv\pub\x" gives srv, pub, x, and "C:\a\" gives C:, a.
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\' || p[i] == '/') {
            if (i > start) parts.push_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The target relative to the folder of the link (".\x.exe", "..\bin\x.exe"); empty when
// they are on different drives or shares.
std::string RelativeTo(const std::string& linkPath, const std::string& target) {
    if (linkPath.empty() || target.empty()) return "";
    std::vector<std::string> from = SplitPath(FullPath(linkPath)), to = SplitPath(target);
    // The link needs at least a root and a name of its own; only its folder is compared below.
    if (from.size() < 2 || to.empty()) return "";
    from.pop_back();  // the link's own name
    bool unc = target.rfind("\\\\", 0) == 0;
    // The leading parts that must agree: the drive for "C:\...", but server and share for a UNC
    // target, as no relative path leads from one share to another.
    size_t root = unc ? 2 : 1;
    if (from.size() < root || to.size() < root) return "";
    for (size_t i = 0; i < root; ++i)
        if (!EqualNoCase(from[i], to[i])) return "";
    // Counts the folders both paths share. The test common + 1 < to.size() keeps the target's own
    // name out of the count, so it is always written. Link folder C:\menu and target C:\bin\x.exe
    // share one part, giving "..\bin\x.exe"; link folder C:\bin shares two, giving ".\x.exe".
    size_t common = root;
    while (common < from.size() && common + 1 < to.size() && EqualNoCase(from[common], to[common])) ++common;
    std::string rel;
    if (common == from.size()) rel = ".\\";
    for (size_t i = common; i < from.size(); ++i) rel += "..\\";
    for (size_t i = common; i < to.size(); ++i) {
        rel += to[i];
        if (i + 1 < to.size()) rel += '\\';
    }
    return rel;
}

// Builds the link info block: a fixed header of 0x1C bytes, then the data its offsets point to.
// Offsets count from the start of the block, so each is set from info.size() just before its data
// is appended. For "C:\a.exe" and an empty volume label, the volume part takes 17 bytes at 28, the
// path 9 bytes at 45, and the empty suffix one byte at 54, 55 in all.
std::string LinkInfoFor(const std::string& target) {
    std::string info;
    const uint32_t headerSize = 0x1C;
    info.assign(headerSize, '\0');
    if (target.rfind("\\\\", 0) == 0) {
        // \\server\share\rest: a network link and the path below the share.
        size_t s1 = target.find('\\', 2);
        // For "\\srv\pub\a\b.exe" s1 is 5 and s2 is 9, so the network name is "\\srv\pub" and the
        // suffix "a\b.exe". Without a second backslash s2 is npos, and substr(0, npos) takes the
        // whole target as the network name.
        size_t s2 = s1 == std::string::npos ? std::string::npos : target.find('\\', s1 + 1);
        // A share's own root ("\\server\share\") keeps its backslash in the network name:
        // with an empty suffix the reader gives the network name alone.
        const bool shareRoot = s2 != std::string::npos && s2 + 1 == target.size();
        std::string net = shareRoot ? target : target.substr(0, s2);
        std::string suffix = s2 == std::string::npos || shareRoot ? "" : target.substr(s2 + 1);
        Set32(info, 8, CommonNetworkRelativeLinkAndPathSuffix);
        Set32(info, 20, static_cast<uint32_t>(info.size()));
        // The offsets inside this part count from its own start, not from the start of info, so it
        // is built apart and appended when complete. ParseLinkInfo cuts it out again before
        // reading them.
        std::string cnrl;
        Put32(cnrl, 0);           // size, filled below
        Put32(cnrl, 0);           // flags: no device, no provider
        Put32(cnrl, 0x14);        // NetNameOffset
        Put32(cnrl, 0);           // DeviceNameOffset
        Put32(cnrl, 0);           // NetworkProviderType
        PutSz(cnrl, net);
        Set32(cnrl, 0, static_cast<uint32_t>(cnrl.size()));
        info += cnrl;
        Set32(info, 24, static_cast<uint32_t>(info.size()));
        PutSz(info, suffix);
    } else {
        Set32(info, 8, VolumeIDAndLocalBasePath);
        Set32(info, 12, static_cast<uint32_t>(info.size()));
        // Only a drive path has a root to ask about; any other target is recorded with an unknown
        // drive type, serial number 0 and an empty label.
        std::string root = target.size() >= 3 && target[1] == ':' ? target.substr(0, 3) : std::string();
        DWORD serial = 0;
        char label[64] = "";
        UINT driveType = root.empty() ? DRIVE_UNKNOWN : GetDriveTypeA(root.c_str());
        // The result is not checked: serial and label were set to 0 and empty beforehand, and the
        // link can be written without the volume's facts.
        if (!root.empty()) GetVolumeInformationA(root.c_str(), label, sizeof label, &serial, nullptr, nullptr, nullptr, 0);
        std::string volume;
        Put32(volume, 0);  // size, filled below
        Put32(volume, driveType);
        Put32(volume, serial);
        Put32(volume, 0x10);  // VolumeLabelOffset
        PutSz(volume, label);
        Set32(volume, 0, static_cast<uint32_t>(volume.size()));
        info += volume;
        Set32(info, 16, static_cast<uint32_t>(info.size()));
        PutSz(info, target);
        Set32(info, 24, static_cast<uint32_t>(info.size()));
        // The reader joins base and suffix. The whole path is already in the base, so the suffix
        // is written as an empty text.
        PutSz(info, "");
    }
    // The total size is known only now, with all parts appended; DecodeShellLink uses it to find
    // where the strings start.
    Set32(info, 0, static_cast<uint32_t>(info.size()));
    Set32(info, 4, headerSize);
    return info;
}

// Bounds-checked reading of untrusted link bytes.
struct Reader {
    // A reference, not a copy: the string must outlive the reader.
    const std::string& b;
    size_t pos = 0;
    bool ok = true;
    explicit Reader(const std::string& bytes) : b(bytes) {}
    // Comparing the bytes left with n, rather than pos + n with the size, cannot overflow. The
    // test on pos comes first because callers set pos directly, possibly beyond the end, and the
    // subtraction would then wrap.
    bool Has(size_t n) const { return ok && pos <= b.size() && b.size() - pos >= n; }
    uint32_t U16() {
        // A failure is sticky: ok stays false, pos stays put and later reads answer 0. Callers can
        // therefore read several fields in a row and test ok once.
        if (!Has(2)) return ok = false, 0;
        uint32_t v = static_cast<BYTE>(b[pos]) | (static_cast<uint32_t>(static_cast<BYTE>(b[pos + 1])) << 8);
        pos += 2;
        return v;
    }
    uint32_t U32() {
        // Two statements, because the order of two U16 calls within one expression is not fixed
        // and the low half must be read first.
        uint32_t lo = U16();
        uint32_t hi = U16();
        return lo | (hi << 16);
    }
};

// Only ever sets *ok to false, never to true, so one flag can collect the outcome of several
// reads. The caller starts it as true.
uint32_t At32(const std::string& b, size_t at, bool* ok) {
    if (at > b.size() || b.size() - at < 4) {
        *ok = false;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<BYTE>(b[at + static_cast<size_t>(i)]);
    return v;
}

// A NUL-terminated ANSI text at an offset inside a block.
bool SzAt(const std::string& block, size_t at, std::string* out) {
    // An unterminated text is refused as well, so the result never reaches past the block.
    if (at >= block.size()) return false;
    size_t nul = block.find('\0', at);
    if (nul == std::string::npos) return false;
    *out = block.substr(at, nul - at);
    return true;
}

// Reads the target back from a block as LinkInfoFor lays it out. A local path wins when both kinds
// are flagged; with neither flag there is no target and the whole link is refused.
bool ParseLinkInfo(const std::string& info, std::string* target) {
    bool ok = true;
    uint32_t flags = At32(info, 8, &ok);
    uint32_t localOffset = At32(info, 16, &ok);
    uint32_t networkOffset = At32(info, 20, &ok);
    uint32_t suffixOffset = At32(info, 24, &ok);
    if (!ok) return false;
    std::string suffix;
    // A missing or damaged suffix is ignored and stays empty, since the base or the network name
    // alone can still be a full target.
    SzAt(info, suffixOffset, &suffix);
    if (flags & VolumeIDAndLocalBasePath) {
        std::string base;
        if (!SzAt(info, localOffset, &base)) return false;
        *target = base + suffix;
        return true;
    }
    if (flags & CommonNetworkRelativeLinkAndPathSuffix) {
        // substr throws when its start lies beyond the end, so the offset is checked first.
        if (networkOffset >= info.size()) return false;
        std::string cnrl = info.substr(networkOffset);
        uint32_t netNameOffset = At32(cnrl, 8, &ok);
        std::string net;
        if (!ok || !SzAt(cnrl, netNameOffset, &net)) return false;
        *target = suffix.empty() ? net : net + "\\" + suffix;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- COM

std::atomic<int> g_comInit{0};

// One object behind two interfaces: IShellLinkA edits link_, while IPersistFile moves it to and
// from a .lnk file and keeps that file's name in file_. It is born with one reference, owned by
// its creator, and deletes itself when the last one is released.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown is answered through the IShellLinkA base. With two bases the cast must name
        // one, and it must be the same one each time, as COM compares IUnknown pointers to tell
        // whether two interfaces belong to one object.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IShellLinkA)) {
            *object = static_cast<IShellLinkA*>(this);
        } else if (IsEqualGUID(iid, IID_IPersistFile)) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // The decremented value is kept in a local, because refs_ may not be read once the object
        // is deleted.
        int left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD) override {
        // The find data is only cleared, never filled. An empty target still copies an empty text
        // but answers S_FALSE, so callers can tell it from a real path.
        if (data) std::memset(data, 0, sizeof *data);
        return CopyText(link_.target, file, size) == S_OK ? (link_.target.empty() ? S_FALSE : S_OK) : E_INVALIDARG;
    }
    HRESULT GetDescription(LPSTR name, int size) override { return CopyText(link_.description, name, size); }
    HRESULT SetDescription(LPCSTR name) override { return Set(&link_.description, name); }
    HRESULT GetWorkingDirectory(LPSTR dir, int size) override { return CopyText(link_.workingFolder, dir, size); }
    HRESULT SetWorkingDirectory(LPCSTR dir) override { return Set(&link_.workingFolder, dir); }
    HRESULT GetArguments(LPSTR args, int size) override { return CopyText(link_.arguments, args, size); }
    HRESULT SetArguments(LPCSTR args) override { return Set(&link_.arguments, args); }
    HRESULT GetHotkey(WORD* hotkey) override {
        if (!hotkey) return E_POINTER;
        *hotkey = 0;
        return S_OK;
    }
    // A hot key is accepted and dropped: GetHotkey answers 0 and the encoder writes 0, so setting
    // one does not fail but does not last.
    HRESULT SetHotkey(WORD) override { return S_OK; }
    HRESULT GetShowCmd(int* show) override {
        if (!show) return E_POINTER;
        *show = link_.showCommand;
        return S_OK;
    }
    HRESULT SetShowCmd(int show) override {
        link_.showCommand = show;
        dirty_ = true;
        return S_OK;
    }
    HRESULT GetIconLocation(LPSTR path, int size, int* index) override {
        if (index) *index = link_.iconIndex;
        return CopyText(link_.iconPath, path, size);
    }
    HRESULT SetIconLocation(LPCSTR path, int index) override {
        link_.iconIndex = index;
        return Set(&link_.iconPath, path);
    }
    HRESULT SetRelativePath(LPCSTR, DWORD) override { return S_OK; }  // computed when saved
    HRESULT Resolve(HWND, DWORD) override { return S_OK; }
    HRESULT SetPath(LPCSTR file) override {
        if (!file) return E_INVALIDARG;
        // The text is cut to MAX_PATH - 1 bytes and then made absolute, so a relative path is
        // resolved against the current directory of this call, not of the later save.
        link_.target = FullPath(CutText(file, MAX_PATH - 1));
        dirty_ = true;
        return S_OK;
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR fileName, DWORD) override {
        if (!fileName) return E_INVALIDARG;
        // COM passes the name as 16-bit text, while the file layer and file_ use ANSI.
        std::string path = internal::WideToAnsi(fileName);
        ShellLinkData data;
        // The fallback matters when no last error was set: HRESULT_FROM_WIN32(0) is S_OK, which
        // would report a failed load as a success. Save guards its write the same way.
        if (!ReadShellLinkFile(path.c_str(), &data)) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_DATA);
        // The object changes only after the file was read and decoded completely; a failed load
        // keeps the earlier link, name and dirty state.
        link_ = data;
        file_ = path;
        dirty_ = false;
        return S_OK;
    }
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
        // A null name saves to the file last loaded or remembered; when there is none the call is
        // refused.
        std::string path = fileName ? internal::WideToAnsi(fileName) : file_;
        if (path.empty()) return E_INVALIDARG;
        if (!WriteShellLinkFile(path.c_str(), link_)) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        // Saving under another name without remember writes a copy: file_ stays, and the object
        // stays dirty because its own file has not been updated.
        if (remember || !fileName) {
            file_ = path;
            dirty_ = false;
        }
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* fileName) override {
        if (!fileName) return E_POINTER;
        std::u16string w = internal::AnsiToWide(file_);
        // The caller owns this buffer and frees it with CoTaskMemFree. With no file yet it still
        // gets an allocated empty text, together with S_FALSE.
        auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
        *fileName = out;
        return file_.empty() ? S_FALSE : S_OK;
    }

private:
    // Private so that the object cannot live on the stack or be deleted from outside; Release is
    // the way it ends.
    ~ShellLink() = default;
    HRESULT Set(std::string* field, LPCSTR text) {
        // Null is refused, but an empty text is valid and clears the field, which then also drops
        // out of the saved link.
        if (!text) return E_INVALIDARG;
        *field = CutText(text, 1023);
        dirty_ = true;
        return S_OK;
    }
    std::atomic<int> refs_{1};
    ShellLinkData link_;
    std::string file_;
    bool dirty_ = false;
};

// ---------------------------------------------------------------- special folders

struct FolderSource {
    int csidl;
    // Chooses the registry root: HKEY_LOCAL_MACHINE for folders common to all users,
    // HKEY_CURRENT_USER for the rest.
    bool common;
    // The value's name under both the Shell Folders and User Shell Folders keys.
    const char* value;
};

// SpecialFolderPath decides on the first row whose id matches. Windows, system and program files
// folders are answered before the table is searched and need no row.
const FolderSource kFolders[] = {
    {CSIDL_DESKTOP, false, "Desktop"},
    {CSIDL_PROGRAMS, false, "Programs"},
    {CSIDL_PERSONAL, false, "Personal"},
    {CSIDL_FAVORITES, false, "Favorites"},
    {CSIDL_STARTUP, false, "Startup"},
    {CSIDL_RECENT, false, "Recent"},
    {CSIDL_SENDTO, false, "SendTo"},
    {CSIDL_STARTMENU, false, "Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, false, "Desktop"},
    {CSIDL_NETHOOD, false, "NetHood"},
    {CSIDL_FONTS, false, "Fonts"},
    {CSIDL_TEMPLATES, false, "Templates"},
    {CSIDL_COMMON_STARTMENU, true, "Common Start Menu"},
    {CSIDL_COMMON_PROGRAMS, true, "Common Programs"},
    {CSIDL_COMMON_STARTUP, true, "Common Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, true, "Common Desktop"},
    {CSIDL_APPDATA, false, "AppData"},
};

constexpr const char* kExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

HRESULT SpecialFolderPath(int csidl, std::string* out) {
    // The folder id is in the low byte; flag bits that callers may combine with it are dropped.
    int id = csidl & 0xFF;
    if (id == CSIDL_WINDOWS || id == CSIDL_SYSTEM) {
        std::string folder = id == CSIDL_WINDOWS ? internal::WindowsDirectory() : internal::SystemDirectory();
        if (folder.empty()) return E_FAIL;
        *out = folder;
        return S_OK;
    }
    if (id == CSIDL_PROGRAM_FILES)
        return ReadRegText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", out) &&
                       !out->empty()
                   ? S_OK
                   : E_FAIL;
    for (const FolderSource& f : kFolders) {
        if (f.csidl != id) continue;
        HKEY root = f.common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        std::string value;
        DWORD type = REG_SZ;
        // Shell Folders comes first and its value is taken as it stands. Only a value from User
        // Shell Folders is expanded, and only when it is a REG_EXPAND_SZ.
        if (ReadRegText(root, std::string(kExplorerKey) + "\\Shell Folders", f.value, &value) && !value.empty()) {
            *out = value;
            return S_OK;
        }
        if (ReadRegText(root, std::string(kExplorerKey) + "\\User Shell Folders", f.value, &value, &type) &&
            !value.empty()) {
            if (type == REG_EXPAND_SZ) {
                char buf[MAX_PATH * 4];
                DWORD n = ExpandEnvironmentStringsA(value.c_str(), buf, sizeof buf);
                // ExpandEnvironmentStringsA counts the NUL in its answer, so n equal to the buffer
                // size still fits, unlike with GetFullPathNameA in FullPath.
                if (n == 0 || n > sizeof buf) return E_FAIL;
                value = buf;
            }
            *out = value;
            return S_OK;
        }
        // A known folder without a usable value is E_FAIL; an id missing from the table falls
        // through to E_INVALIDARG.
        return E_FAIL;
    }
    return E_INVALIDARG;
}

// ---------------------------------------------------------------- ShellExecute

bool IsAddress(const std::string& file) {
    // An address starts with a scheme of at least two characters from letters, digits, "+", "-"
    // and ".". "mailto:x" has its colon at 6 and passes; "C:\a.txt" has it at 1 and is a path;
    // "dir\a:b" fails on the backslash.
    size_t colon = file.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(file[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string ExtensionOf(const std::string& path) {
    size_t slash = pathint::FindLastChar(path, "\\/");
    size_t dot = pathint::FindLastChar(path, ".");
    // A dot in a folder name is no extension: "a.b\c" gives an empty text, "a.b\c.txt" gives
    // ".txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

// Turns a last error into a ShellExecute result. Callers tell success by a value above 32, so
// every code returned here has to stay at or below that; errors not listed become
// SE_ERR_ACCESSDENIED.
int ShellErrorFor(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_BAD_EXE_FORMAT: return static_cast<int>(ERROR_BAD_FORMAT);
    case ERROR_NO_ASSOCIATION: return SE_ERR_NOASSOC;
    default: return SE_ERR_ACCESSDENIED;
    }
}

// The command of a class for a verb, with %1/%L (file), %* and %2..%9 (parameters) filled.
bool CommandFor(const std::string& classKey, const char* verb, const std::string& file, const std::string& params,
                std::string* command) {
    std::string v = verb && *verb ? verb : "";
    if (v.empty()) {
        std::string def;
        // Without a verb the class's own default verb is used, the default value of its shell key,
        // and "open" when that is missing or empty.
        v = ReadRegText(HKEY_CLASSES_ROOT, classKey + "\\shell", "", &def) && !def.empty() ? def : "open";
    }
    std::string templ;
    DWORD type = REG_SZ;
    if (!ReadRegText(HKEY_CLASSES_ROOT, classKey + "\\shell\\" + v + "\\command", "", &templ, &type) || templ.empty())
        return false;
    if (type == REG_EXPAND_SZ) {
        std::vector<char> buf(32768);
        DWORD n = ExpandEnvironmentStringsA(templ.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        // If the expansion fails or does not fit, the template is used unexpanded.
        if (n > 0 && n <= buf.size()) templ = buf.data();
    }
    // The leading "x" stands in for the program name, so that the parameters start at index 1. For
    // "%2" the index is '2' - '1' = 1, the first parameter.
    std::vector<std::string> args = CommandLineToArgs("x " + params);
    std::string out;
    bool usedFile = false, usedParams = false;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        // A double-byte character is copied as a pair, so its second byte is never examined on its
        // own.
        if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < templ.size()) {
            out += c;
            out += templ[++i];
            continue;
        }
        if (c != '%' || i + 1 >= templ.size()) {
            out += c;
            continue;
        }
        char n = templ[++i];
        if (n == '1' || n == 'L' || n == 'l') {
            // The file goes in exactly as given; quotes around it have to come from the template,
            // as in "%1".
            out += file;
            usedFile = true;
        } else if (n == '*') {
            out += params;
            usedParams = true;
        } else if (n >= '2' && n <= '9') {
            size_t k = static_cast<size_t>(n - '1');
            // A placeholder beyond the last parameter expands to nothing, but still counts as use
            // of the parameters.
            if (k < args.size()) out += args[k];
            usedParams = true;
        } else if (n == '%') {
            out += '%';
        } else {
            // An unknown placeholder is kept as written, percent sign included.
            out += '%';
            out += n;
        }
    }
    // A template that never mentions the file gets it appended, quoted here because no template
    // quotes surround it. Parameters that were not used follow in the same way.
    if (!usedFile) out += " " + QuoteArgument(file);
    if (!usedParams && !params.empty()) out += " " + params;
    *command = out;
    return true;
}

// Runs a shell request; returns a value above 32 on success and sets *process.
int ShellExecuteCore(LPCSTR verb, LPCSTR fileArg, LPCSTR paramsArg, LPCSTR directory, int show,
                     LPCSTR className, HANDLE* process) {
    *process = nullptr;
    if (!fileArg || !*fileArg) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return SE_ERR_FNF;
    }
    std::string file = fileArg, params = paramsArg ? paramsArg : "";
    std::string dir = directory && *directory ? directory : "";
    // Stays empty unless the file is a program to be started directly; an empty command further
    // down means that the class has to supply one.
    std::string command;
    bool address = IsAddress(file);
    std::string classKey;
    if (className && *className) {
        // A class named by the caller wins over the address scheme, the folder class and the
        // extension, and even makes a program file go through the class's command.
        classKey = className;
    } else if (address) {
        classKey = file.substr(0, file.find(':'));
    }
    if (!address) {
        // Relative here means neither a drive letter nor a leading slash; only such a name is
        // joined to the working folder.
        bool relative = !(file.size() >= 2 && file[1] == ':') && file[0] != '\\' && file[0] != '/';
        std::string candidate = relative && !dir.empty() ? dir + "\\" + file : file;
        DWORD attributes = GetFileAttributesA(candidate.c_str());
        std::string ext = ExtensionOf(file);
        bool program = EqualNoCase(ext, ".exe") || EqualNoCase(ext, ".com");
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD e = GetLastError();
            // A bare program name is looked up as CreateProcess looks it up.
            if (!(relative && (program || ext.empty()) && file.find_first_of("\\/") == std::string::npos)) {
                SetLastError(e == ERROR_PATH_NOT_FOUND ? e : ERROR_FILE_NOT_FOUND);
                return ShellErrorFor(GetLastError());
            }
            // The name found nowhere stays as it was given, so CreateProcessA can search for it. A
            // bare "notepad" has no extension and gets here; "notes.txt" has been refused as not
            // found.
            program = true;
        } else {
            file = FullPath(candidate);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) classKey = classKey.empty() ? "Folder" : classKey;
        }
        if (program && classKey.empty()) {
            // Programs are run directly, so the verb plays no part. The parameters are appended as
            // the caller wrote them, without new quoting.
            command = BuildCommandLine({file});
            if (!params.empty()) command += " " + params;
        } else if (classKey.empty()) {
            std::string progId;
            // An extension normally names its class in its default value. When it names none, the
            // extension's own key serves as the class, so a command stored under ".txt\shell" is
            // still found.
            if (ext.empty() || !ReadRegText(HKEY_CLASSES_ROOT, ext, "", &progId) || progId.empty()) progId = ext;
            classKey = progId;
        }
    }
    // No class, no verb command and an empty extension all end in the same no-association error.
    if (command.empty() && (classKey.empty() || !CommandFor(classKey, verb, file, params, &command))) {
        SetLastError(ERROR_NO_ASSOCIATION);
        return SE_ERR_NOASSOC;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                        &si, &pi))
        return ShellErrorFor(GetLastError());
    // The thread handle is not needed. The process handle passes to the caller, who has to close
    // it.
    CloseHandle(pi.hThread);
    *process = pi.hProcess;
    // Any value above 32 reports success.
    return 42;
}

// ---------------------------------------------------------------- trust

bool IsPeWithCertificates(const std::string& head, bool* isPe) {
    *isPe = false;
    bool ok = true;
    // 0x40 bytes are the least that hold the DOS header, whose last field, at 0x3C, gives the
    // position of the PE header.
    if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
    uint32_t pe = At32(head, 0x3C, &ok);
    // The signature contains NULs, so its string is built with an explicit length of 4. The 24
    // bytes are this signature plus the 20-byte file header; the optional header follows.
    if (!ok || pe > head.size() || head.size() - pe < 24 || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return false;
    size_t optional = pe + 24;
    if (optional + 2 > head.size()) return false;
    uint32_t magic = static_cast<BYTE>(head[optional]) | (static_cast<uint32_t>(static_cast<BYTE>(head[optional + 1])) << 8);
    size_t dirs = magic == 0x20B ? optional + 112 : optional + 96;  // data directories of PE32+ / PE32
    *isPe = true;
    // Each directory entry is 8 bytes, an address and then a size, so the size of entry 4 lies 36
    // bytes into the table. With a PE header at 0x80 the optional header is at 0x98, the PE32
    // directories at 0xF8 and this size at 0x11C. If head ends before that, ok turns false and the
    // answer is no certificates.
    uint32_t size = At32(head, dirs + 4 * 8 + 4, &ok);  // entry 4: the certificate table
    return ok && size != 0;
}

}  // namespace

// ---------------------------------------------------------------- public: COM

// COM's initialisation count, for the shell link object and the window layer's shell
// dialogs alike (CoCreateInstance asks CoIsInitialized).
HRESULT CoInitialize(LPVOID) { return g_comInit.fetch_add(1) == 0 ? S_OK : S_FALSE; }
bool CoIsInitialized() { return g_comInit.load() > 0; }

void CoUninitialize() {
    int v = g_comInit.load();
    // A failed exchange reloads v, so the loop retries with the current count. It stops at 0, so
    // surplus calls cannot drive the count negative and spoil a later CoInitialize.
    while (v > 0 && !g_comInit.compare_exchange_weak(v, v - 1)) {
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // *object is already null here, so each failure below leaves the caller without a stale
    // pointer.
    if (!CoIsInitialized()) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!IsEqualGUID(clsid, CLSID_ShellLink)) return REGDB_E_CLASSNOTREG;
    auto* link = new ShellLink;
    // The new object holds one reference and a successful query adds a second. The Release that
    // follows drops the first, leaving the caller's alone; after a failed query it destroys the
    // object.
    HRESULT hr = link->QueryInterface(iid, object);
    link->Release();
    return hr;
}

// malloc(0) may answer null, which callers would take for lack of memory, so at least one byte is
// requested.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* memory) { std::free(memory); }

// ---------------------------------------------------------------- public: links

std::string EncodeShellLink(const ShellLinkData& link, const std::string& linkPath) {
    std::string target = link.target;
    bool absolute = (target.size() >= 3 && target[1] == ':' && (target[2] == '\\' || target[2] == '/')) ||
                    target.rfind("\\\\", 0) == 0;
    // A relative path set in the data is kept; otherwise one is worked out from the place the link
    // is saved to, for absolute targets only.
    std::string relative = link.relativePath.empty() && absolute ? RelativeTo(linkPath, target) : link.relativePath;
    uint32_t flags = 0;
    // A target that is not absolute gets no link info block, so the file then carries at most its
    // relative path.
    if (absolute) flags |= HasLinkInfo;
    if (!link.description.empty()) flags |= HasName;
    if (!relative.empty()) flags |= HasRelativePath;
    if (!link.workingFolder.empty()) flags |= HasWorkingDir;
    if (!link.arguments.empty()) flags |= HasArguments;
    if (!link.iconPath.empty()) flags |= HasIconLocation;

    // The target's facts, when it exists (a pattern names no file of its own).
    WIN32_FIND_DATAA fd{};
    bool found = false;
    if (absolute && target.find_first_of("*?") == std::string::npos) {
        HANDLE f = FindFirstFileA(target.c_str(), &fd);
        if (f != INVALID_HANDLE_VALUE) {
            found = true;
            FindClose(f);
        }
    }
    std::string b;
    // From here to the second zero Put32 after the hot key, the fields must add up to kHeaderSize:
    // 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 2 + 4 + 4 = 76 = 0x4C. Adding or reordering one moves
    // the offsets that DecodeShellLink reads.
    Put32(b, kHeaderSize);
    b.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
    Put32(b, flags);
    Put32(b, found ? fd.dwFileAttributes : 0);
    for (const FILETIME* t : {&fd.ftCreationTime, &fd.ftLastAccessTime, &fd.ftLastWriteTime}) {
        Put32(b, found ? t->dwLowDateTime : 0);
        Put32(b, found ? t->dwHighDateTime : 0);
    }
    Put32(b, found ? fd.nFileSizeLow : 0);
    Put32(b, static_cast<uint32_t>(link.iconIndex));
    Put32(b, static_cast<uint32_t>(link.showCommand));
    Put16(b, 0);  // hot key
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    if (flags & HasLinkInfo) b += LinkInfoFor(target);
    for (const std::string* s : {&link.description, static_cast<const std::string*>(&relative), &link.workingFolder, &link.arguments, &link.iconPath}) {
        // Empty texts are skipped just as their flag bits were left clear above; writing a zero
        // count for one would shift every text after it for the reader.
        if (s->empty()) continue;
        // The count field has 16 bits, so a longer text is cut to 65535 bytes.
        std::string t = s->size() > 0xFFFF ? s->substr(0, 0xFFFF) : *s;
        Put16(b, static_cast<uint32_t>(t.size()));
        b += t;
    }
    Put32(b, 0);  // terminal block of the extra data
    return b;
}

bool DecodeShellLink(const std::string& bytes, ShellLinkData* link) {
    Reader r(bytes);
    // The class id is at bytes 4 to 19. Has(16) is asked with the position at 4, right after the
    // size field, so memcmp stays inside the data.
    if (r.U32() != kHeaderSize || !r.Has(16) || std::memcmp(bytes.data() + 4, kLinkClsid, 16) != 0) return false;
    r.pos = 20;
    uint32_t flags = r.U32();
    // 0x38 is the icon index, with the show command right after it. The attributes, times and file
    // size in between are skipped, as ShellLinkData is not filled from them.
    r.pos = 0x38;
    int32_t icon = static_cast<int32_t>(r.U32());
    int32_t show = static_cast<int32_t>(r.U32());
    r.pos = kHeaderSize;
    if (!r.ok) return false;
    // Everything is collected here and handed over only at the end, so a refused file leaves the
    // caller's *link untouched.
    ShellLinkData out;
    out.iconIndex = icon;
    out.showCommand = show;
    if (flags & HasLinkTargetIDList) {
        uint32_t size = r.U16();
        if (!r.Has(size)) return false;
        // The item list is stepped over, not interpreted; the target comes from the link info
        // block alone.
        r.pos += size;
    }
    if (flags & HasLinkInfo) {
        size_t start = r.pos;
        uint32_t size = r.U32();
        // The size includes its own four bytes and the fixed header, so anything below 0x1C cannot
        // be a block.
        if (size < 0x1C || !r.ok || start + size > bytes.size()) return false;
        if (!ParseLinkInfo(bytes.substr(start, size), &out.target)) return false;
        // The strings start where the block's stated size ends, whatever ParseLinkInfo used of it.
        r.pos = start + size;
    }
    std::string* fields[] = {&out.description, &out.relativePath, &out.workingFolder, &out.arguments, &out.iconPath};
    // Both arrays run in step and in file order, because the position of each text depends on all
    // the texts before it.
    uint32_t bits[] = {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation};
    for (int i = 0; i < 5; ++i) {
        if (!(flags & bits[i])) continue;
        uint32_t count = r.U16();
        if (!r.ok) return false;
        if (flags & IsUnicode) {
            // The count is in characters, which take two bytes each in this form.
            if (!r.Has(static_cast<size_t>(count) * 2)) return false;
            std::u16string w;
            for (uint32_t k = 0; k < count; ++k) w += static_cast<char16_t>(r.U16());
            *fields[i] = internal::WideToAnsi(w);
        } else {
            if (!r.Has(count)) return false;
            *fields[i] = bytes.substr(r.pos, count);
            r.pos += count;
        }
    }
    *link = out;
    return true;
}

bool WriteShellLinkFile(LPCSTR linkPath, const ShellLinkData& link) {
    if (!linkPath || !*linkPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return WriteWholeFile(linkPath, EncodeShellLink(link, linkPath));
}

bool ReadShellLinkFile(LPCSTR linkPath, ShellLinkData* link) {
    std::string bytes;
    // A failed read keeps the last error of the file layer; only bytes that do not decode become
    // ERROR_INVALID_DATA.
    if (!linkPath || !ReadWholeFile(linkPath, &bytes)) return false;
    if (!DecodeShellLink(bytes, link)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- public: folders

LPITEMIDLIST PathToItemList(const char* path) {
    // Builds a list of one item that holds the path text: a 16-bit size counting itself, the text
    // with its NUL, then a zero size as the end mark. "C:\" gives len 4, a size field of 6 and 8
    // bytes in all. The caller frees the block with ILFree.
    size_t len = std::strlen(path ? path : "") + 1;
    // The item size must fit its 16-bit field.
    if (len + 2 > 0xFFFF) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(2 + len + 2));
    if (!block) return nullptr;
    uint16_t cb = static_cast<uint16_t>(2 + len);
    std::memcpy(block, &cb, 2);
    std::memcpy(block + 2, path ? path : "", len);
    block[2 + len] = block[3 + len] = 0;  // the terminating empty item
    return reinterpret_cast<LPITEMIDLIST>(block);
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* list) {
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    std::string path;
    HRESULT hr = SpecialFolderPath(csidl, &path);
    if (FAILED(hr)) return hr;
    *list = PathToItemList(path.c_str());
    return *list ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
    if (!path) return FALSE;
    path[0] = 0;
    if (!list) return FALSE;
    const BYTE* block = reinterpret_cast<const BYTE*>(list);
    uint16_t cb;
    // Copied rather than read through a cast pointer, as the list need not be aligned for a 16-bit
    // read.
    std::memcpy(&cb, block, 2);
    if (cb < 3) return FALSE;  // the empty list (the desktop) has no file-system path
    const char* text = reinterpret_cast<const char*>(block + 2);
    // The search for the NUL is limited to the item's own bytes. Reaching that limit means the
    // text is unterminated, and the list is refused, as is a text that would not fit MAX_PATH with
    // its NUL.
    size_t len = strnlen(text, cb - 2u);
    if (len == cb - 2u || len >= MAX_PATH) return FALSE;
    std::memcpy(path, text, len + 1);
    return TRUE;
}

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
    if (!path) return FALSE;
    path[0] = 0;
    std::string folder;
    // The caller's buffer is expected to hold MAX_PATH bytes; a longer folder is refused here,
    // before the copy below.
    if (FAILED(SpecialFolderPath(csidl, &folder)) || folder.size() >= MAX_PATH) return FALSE;
    // CreateDirectoryA makes only the last level, so a missing parent makes the call fail.
    if (create && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
        !CreateDirectoryA(folder.c_str(), nullptr))
        return FALSE;
    std::strcpy(path, folder.c_str());
    return TRUE;
}

void ILFree(LPITEMIDLIST list) { CoTaskMemFree(list); }

// ---------------------------------------------------------------- public: execute

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show) {
    HANDLE process = nullptr;
    int r = ShellExecuteCore(verb, file, parameters, directory, show, nullptr, &process);
    // This form hands out no process, so the handle is closed at once; the started program runs
    // on.
    if (process) CloseHandle(process);
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(r));
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    if (!info || (info->cbSize != sizeof *info && info->cbSize != 60)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE process = nullptr;
    LPCSTR cls = (info->fMask & SEE_MASK_CLASSNAME) ? info->lpClass : nullptr;
    int r = ShellExecuteCore(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, info->nShow, cls, &process);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(r));
    // The field is cleared on every outcome, so a caller that asked for no handle, or whose
    // request failed, finds null.
    info->hProcess = nullptr;
    if (r <= 32) return FALSE;
    // With this flag the handle becomes the caller's to close; without it nobody else would close
    // it.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = process;
    else CloseHandle(process);
    return TRUE;
}

// Links an extension to a class and sets the command of that class's open verb. A class the
// extension already names is kept, so the command changes for every extension sharing that class;
// otherwise ".abc" gets a new class "abcfile".
LONG SetFileAssociation(const char* extension, const char* command, std::string* progIdOut) {
    if (!extension || extension[0] != '.' || !extension[1] || !command) return ERROR_INVALID_PARAMETER;
    std::string progId;
    if (!ReadRegText(HKEY_CLASSES_ROOT, extension, "", &progId) || progId.empty()) {
        progId = std::string(extension + 1) + "file";
        HKEY k = nullptr;
        LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, extension, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        if (r != ERROR_SUCCESS) return r;
        r = RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                           static_cast<DWORD>(progId.size() + 1));
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return r;
    }
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, (progId + "\\shell\\open\\command").c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(command), static_cast<DWORD>(std::strlen(command) + 1));
    RegCloseKey(k);
    // The class name is reported only when the command was stored as well.
    if (r == ERROR_SUCCESS && progIdOut) *progIdOut = progId;
    return r;
}

// ---------------------------------------------------------------- public: wintrust, ismif32

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data) {
    // No signature is evaluated. A PE image with a certificate table answers
    // TRUST_E_SUBJECT_NOT_TRUSTED, any other readable file TRUST_E_NOSIGNATURE, and no path
    // through this function answers success.
    if (!action || !IsEqualGUID(*action, WIN_SPUB_ACTION_PUBLISHED_SOFTWARE)) return TRUST_E_ACTION_UNKNOWN;
    auto* context = static_cast<WIN_TRUST_ACTDATA_CONTEXT_WITH_SUBJECT*>(data);
    if (!context || !context->SubjectType || !context->Subject ||
        !(IsEqualGUID(*context->SubjectType, WIN_TRUST_SUBJTYPE_PE_IMAGE) ||
          IsEqualGUID(*context->SubjectType, WIN_TRUST_SUBJTYPE_RAW_FILE)))
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    auto* subject = static_cast<WIN_TRUST_SUBJECT_FILE*>(context->Subject);
    if (!subject->lpPath) return TRUST_E_SUBJECT_FORM_UNKNOWN;
    std::string path = internal::WideToAnsi(subject->lpPath);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND);
    // Only the first 4096 bytes are read, enough for the usual position of the PE headers; headers
    // lying beyond count as having no certificates.
    std::string head(4096, '\0');
    DWORD got = 0;
    BOOL ok = ReadFile(f, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    CloseHandle(f);
    if (!ok) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    // Shrunk to what was read, so that the bounds checks do not take the zero filling of a short
    // file for its content.
    head.resize(got);
    bool pe = false;
    if (IsPeWithCertificates(head, &pe)) return TRUST_E_SUBJECT_NOT_TRUSTED;
    return TRUST_E_NOSIGNATURE;
}

namespace {

std::string MifValue(const char* text, size_t max) {
    // The cut comes before the escaping, so max limits the value itself: a backslash put before a
    // quote or another backslash does not count towards it.
    std::string cut = CutText(text, max), out;
    for (char c : cut) {
        if (c == '"' || c == '\\') out += '\\';
        // A line break would end the quoted value in the line-based file, so it becomes a space.
        if (c == '\r' || c == '\n') c = ' ';
        out += c;
    }
    return out;
}

void MifAttribute(std::string& m, int id, const char* name, size_t width, const char* value) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "    START ATTRIBUTE\r\n"
                  "      NAME = \"%s\"\r\n"
                  "      ID = %d\r\n"
                  "      ACCESS = READ-ONLY\r\n"
                  "      STORAGE = SPECIFIC\r\n"
                  "      TYPE = STRING(%zu)\r\n",
                  name, id, width);
    m += head;
    // The value is appended outside the fixed buffer, which only has to hold the frame and the
    // short names passed by InstallStatusMIF.
    m += "      VALUE = \"" + MifValue(value, width) + "\"\r\n";
    m += "    END ATTRIBUTE\r\n";
}

}  // namespace

BOOL InstallStatusMIF(LPSTR fileName, LPSTR manufacturer, LPSTR product, LPSTR version, LPSTR locale,
                      LPSTR serialNumber, LPSTR description, BOOL success) {
    // The status file is a plain name in the Windows folder; a name with a folder part
    // (or a drive) could place it anywhere and is refused.
    if (!fileName || !*fileName || std::strpbrk(fileName, "\\/:") || std::strcmp(fileName, ".") == 0 ||
        std::strcmp(fileName, "..") == 0 || std::strlen(fileName) > 64) {
        // The 64-byte limit applies to the name before ".MIF" is added.
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string windows = internal::WindowsDirectory();
    if (windows.empty()) return FALSE;
    std::string m;
    m += "START COMPONENT\r\n";
    m += "NAME = \"WORKSTATION\"\r\n";
    m += "  START GROUP\r\n";
    m += "    NAME = \"ComponentID\"\r\n";
    m += "    ID = 1\r\n";
    m += "    CLASS = \"DMTF|ComponentID|1.0\"\r\n";
    // The null texts a caller may pass become empty values through CutText, so every attribute is
    // present in the file in any case.
    MifAttribute(m, 1, "Manufacturer", 64, manufacturer);
    MifAttribute(m, 2, "Product", 64, product);
    MifAttribute(m, 3, "Version", 64, version);
    MifAttribute(m, 4, "Locale", 16, locale);
    MifAttribute(m, 5, "Serial Number", 64, serialNumber);
    m += "  END GROUP\r\n";
    m += "  START GROUP\r\n";
    m += "    NAME = \"InstallStatus\"\r\n";
    m += "    ID = 2\r\n";
    m += "    CLASS = \"MICROSOFT|JOBSTATUS|1.0\"\r\n";
    MifAttribute(m, 1, "Status", 32, success ? "Success" : "Failed");
    MifAttribute(m, 2, "Description", 128, description);
    m += "  END GROUP\r\n";
    m += "END COMPONENT\r\n";
    std::string path = pathint::WithSeparator(windows) + fileName + ".MIF";
    return WriteWholeFile(path.c_str(), m) ? TRUE : FALSE;
}

}  // namespace winapi
