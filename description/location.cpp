// Product and component location: for every component without a root folder, the
// registry is searched along the component's location template; the installed versions
// that satisfy the package are kept oldest first, the user chooses when several remain,
// and the match found fills in the versions, registry keys and root folder that every
// later stage expands. An absent optional component silences its records, a prompting
// one asks for a folder, a required one ends the run.
#include "description/location.h"

#include <cstring>
#include <string>

#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "ui/ui.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr char DefaultLocationTemplate[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillfen\\%P\\%V\\%N\\%C\\Setup";
constexpr char DefaultLocationValue[] = "RootDir";
constexpr char LocalMachinePrefix[] = "HKEY_LOCAL_MACHINE\\";
constexpr char CurrentUserPrefix[] = "HKEY_CURRENT_USER\\";
constexpr char UnknownVersion[] = "1.0";
constexpr size_t MaxKeyPath = 511;
constexpr DWORD SubkeyNameCapacity = 512;
constexpr DWORD LocationValueCapacity = 512;
constexpr size_t MaxFolderLength = 259;
constexpr size_t MaxVariableName = 31;
// Child slots: the product version a parent asked for, then pairs of component name and
// component version.
constexpr int RequestProductVersionSlot = 0;
constexpr int RequestFirstComponentSlot = 2;

bool IsEmpty(const char* text) { return !text || !*text; }
const char* Text(const char* text) { return text ? text : ""; }

void ReplaceText(char** field, const std::string& value) {
    char* copy = DuplicateText(value.c_str());
    HeapFreeBlock(*field);
    *field = copy;
}

// What one element of a location template stands for.
enum class Element { Literal, Product, Component, ProductVersion, ComponentVersion, Unknown };

bool IsNameCharacter(const char* p) {
    unsigned char c = static_cast<unsigned char>(*p);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (IsDBCSLeadByte(c) && p[1]);
}

// An element is literal text or one variable reference ('$' or '%', an optional bracket,
// the name; '-' and '_' are not part of the name). An empty name stands for the lead
// character; a reference with text after it names nothing the template knows.
Element ParseElement(const std::string& element, std::string* literal) {
    *literal = element;
    if (element.empty() || (element[0] != '$' && element[0] != '%')) return Element::Literal;
    const char lead = element[0];
    const char* q = element.c_str() + 1;
    char close = 0;
    if (*q == '(' || *q == '{') close = *q++ == '(' ? ')' : '}';
    std::string name;
    size_t kept = 0;
    while (*q && IsNameCharacter(q)) {
        const size_t n = IsDBCSLeadByte(static_cast<BYTE>(*q)) ? 2 : 1;
        if (*q != '-' && *q != '_' && kept++ < MaxVariableName) {
            if (n == 2) name.append(q, 2);
            else name.push_back(*q >= 'a' && *q <= 'z' ? static_cast<char>(*q - 'a' + 'A') : *q);
        }
        q += n;
    }
    if (close && *q == close) ++q;
    if (*q == lead) ++q;
    if (name.empty()) {
        *literal = std::string(1, lead) + q;
        return Element::Literal;
    }
    if (*q) return Element::Unknown;
    if (name == "P" || name == "PRODUCT" || name == "PRODUCTNAME") return Element::Product;
    if (name == "N" || name == "COMPONENT" || name == "COMPONENTNAME") return Element::Component;
    if (name == "V" || name == "VERSION" || name == "PRODUCTVERSION") return Element::ProductVersion;
    if (name == "C" || name == "COMPONENTVERSION") return Element::ComponentVersion;
    return Element::Unknown;
}

// The next element of a template at *rest (elements are separated by backslashes); *rest
// moves past it and its backslash.
std::string NextElement(const char** rest) {
    const char* start = *rest;
    const char* p = start;
    while (*p && *p != '\\') p = CharNextA(p);
    std::string element(start, static_cast<size_t>(p - start));
    *rest = *p ? p + 1 : p;
    return element;
}

std::string JoinKey(const std::string& path, const std::string& name) { return path.empty() ? name : path + "\\" + name; }

bool KeyOpens(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool IsChildInstall() {
    DWORD command = ChildRequestCommand();
    return command == RequestInstall || command == RequestInstallSilent;
}

// Whether a version subkey name qualifies at a V (forComponent false) or C level.
bool VersionKeyQualifies(const ActionRecord* r, bool forComponent, const char* name) {
    if (name[0] < '0' || name[0] > '9') return false;
    const PackageHeader* h = r->Header;
    const Component* c = r->Component;
    const char* wanted = forComponent ? c->Version : h->ProductVersion;
    const DWORD match = forComponent ? c->VersionMatch : h->VersionMatch;
    if (!IsEmpty(wanted) && !MatchVersion(name, wanted, static_cast<int>(match))) return false;
    if (!IsChildInstall()) return true;
    if (!forComponent) return MatchVersion(name, ChildRequestText(RequestProductVersionSlot), VersionSame);
    // The parent may name this component's version in one of its pairs of slots.
    for (int slot = RequestFirstComponentSlot; slot + 1 < RequestTextSlotCount; slot += 2) {
        if (!EqualNoCase(ChildRequestText(slot), Text(c->Name))) continue;
        const char* version = ChildRequestText(slot + 1);
        return IsEmpty(version) || MatchVersion(name, version, VersionSame);
    }
    return true;
}

bool OlderMatch(const LocationMatch& a, const LocationMatch& b) {
    int product = CompareVersions(a.productVersion.c_str(), b.productVersion.c_str());
    if (product != VersionSame) return product == VersionOlder;
    return CompareVersions(a.componentVersion.c_str(), b.componentVersion.c_str()) == VersionOlder;
}

// The folder value of a leaf key: a text value (REG_SZ or REG_EXPAND_SZ) of at most 259
// characters, terminated when it was stored without its NUL, without a final backslash.
bool ReadLocationFolder(HKEY root, const std::string& path, const char* valueName, std::string* folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char value[LocationValueCapacity + 1] = {};
    DWORD type = 0;
    DWORD size = LocationValueCapacity;
    LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        LogLine("component location: %s\\%s is not a text value (type %lu)", path.c_str(), valueName,
                static_cast<unsigned long>(type));
        return false;
    }
    value[size < LocationValueCapacity ? size : LocationValueCapacity] = 0;
    size_t length = std::strlen(value);
    if (length > MaxFolderLength) {
        LogLine("component location: %s\\%s holds %zu characters, more than a folder can have", path.c_str(),
                valueName, length);
        return false;
    }
    if (length > 0) {
        char* last = CharPrevA(value, value + length);
        if (*last == '\\' && last[1] == 0) *last = 0;
    }
    *folder = value;
    return true;
}

// The end of a walk: the key's folder value, the required file, the match in its place.
int MatchLeaf(LocationSearch* s, const ActionRecord* r, const std::string& path, const char* pv, const char* cv) {
    const Component* c = r->Component;
    LocationMatch m;
    if (!ReadLocationFolder(s->root, path, c->LocationValue, &m.folder)) return 0;
    if (!IsEmpty(c->RequiredFile) && !FileExists((m.folder + "\\" + c->RequiredFile).c_str())) return 0;
    if (s->count == MaxLocationMatches) return 0;
    m.productVersion = pv ? pv : !IsEmpty(r->Header->ProductVersion) ? r->Header->ProductVersion : UnknownVersion;
    m.componentVersion = cv ? cv : !IsEmpty(c->Version) ? c->Version : UnknownVersion;
    m.productKey = s->productKey;
    m.componentKey = s->componentKey;
    // Oldest first: by product version, then by component version; equal ones in the
    // order found.
    int at = s->count;
    while (at > 0 && OlderMatch(m, s->matches[at - 1])) {
        s->matches[at] = std::move(s->matches[at - 1]);
        --at;
    }
    s->matches[at] = std::move(m);
    ++s->count;
    return 1;
}

// The walk from the key path built so far over the elements at rest.
int SearchFrom(LocationSearch* s, const ActionRecord* r, std::string path, const char* rest, const char* pv,
               const char* cv) {
    while (*rest) {
        std::string literal;
        Element kind = ParseElement(NextElement(&rest), &literal);
        if (kind == Element::Unknown) return 0;
        if (kind == Element::Literal || kind == Element::Product || kind == Element::Component) {
            if (kind == Element::Product) literal = Text(r->Header->ProductName);
            if (kind == Element::Component) literal = Text(r->Component->Name);
            if (literal.empty()) continue;
            path = JoinKey(path, literal);
            if (path.size() > MaxKeyPath || !KeyOpens(s->root, path)) return 0;
            continue;
        }
        // A version level: every subkey that is an acceptable version, each walked on.
        const bool forComponent = kind == Element::ComponentVersion;
        HKEY key = nullptr;
        if (RegOpenKeyExA(s->root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
        const int before = s->count;
        for (DWORD index = 0;; ++index) {
            char name[SubkeyNameCapacity];
            DWORD size = SubkeyNameCapacity;
            LONG result = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_MORE_DATA) continue;  // a name longer than 511 characters
            if (result != ERROR_SUCCESS) break;
            if (!VersionKeyQualifies(r, forComponent, name)) continue;
            const std::string versionKey = JoinKey(path, name);
            if (versionKey.size() > MaxKeyPath) continue;
            if (forComponent) {
                s->levels |= 2;
                s->componentKey = versionKey;
                SearchFrom(s, r, versionKey, rest, pv, name);
            } else {
                s->levels |= 1;
                s->productKey = versionKey;
                s->componentKey = versionKey;
                SearchFrom(s, r, versionKey, rest, name, nullptr);
            }
        }
        RegCloseKey(key);
        return s->count > before;
    }
    return MatchLeaf(s, r, path, pv, cv);
}

void ApplyLocationDefaults(Component* c) {
    if (IsEmpty(c->DisplayName)) ReplaceText(&c->DisplayName, Text(c->Name));
    if (IsEmpty(c->LocationTemplate)) ReplaceText(&c->LocationTemplate, DefaultLocationTemplate);
    if (IsEmpty(c->LocationValue)) ReplaceText(&c->LocationValue, DefaultLocationValue);
}

// The template without its root prefix, and the root it selects.
const char* StripRootPrefix(const char* locationTemplate, HKEY* root) {
    *root = HKEY_LOCAL_MACHINE;
    const std::string_view t(locationTemplate);
    for (const char* prefix : {LocalMachinePrefix, CurrentUserPrefix}) {
        const size_t n = std::strlen(prefix);
        if (t.size() >= n && EqualNoCase(t.substr(0, n), prefix)) {
            if (prefix == CurrentUserPrefix) *root = HKEY_CURRENT_USER;
            return locationTemplate + n;
        }
    }
    return locationTemplate;
}

// The match the user chose among several (silent: the last), or -1 when cancelled.
int ChooseMatch(const LocationSearch& s, bool forComponent, const ActionRecord* r) {
    if (SilentMode) return s.count - 1;
    VersionCandidates candidates{};
    candidates.count = s.count;
    for (int i = 0; i < s.count; ++i) {
        candidates.productVersions[i] = s.matches[i].productVersion.c_str();
        candidates.componentVersions[i] = s.matches[i].componentVersion.c_str();
    }
    int answer = SelectVersion(forComponent, &candidates, r);
    if (answer < 0x1000 || answer - 0x1000 >= s.count) return -1;
    return answer - 0x1000;
}

// Makes the chosen match the only one.
void KeepOnlyMatch(LocationSearch* s, int chosen) {
    if (chosen != 0) s->matches[0] = std::move(s->matches[chosen]);
    s->count = 1;
}

// A prompting component's folder is made by a record of its own, right after record.
ActionRecord* InsertCreateDirectory(ActionRecord* record, const char* folder) {
    ActionRecord* d = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    d->Type = CreateDirectory;
    d->Phase = 'N';
    d->Origin = record->Origin;
    d->Header = record->Header;
    d->Component = record->Component;
    d->AfterMarker = record->AfterMarker;
    d->Data = DuplicateText(".");
    d->TargetPath = DuplicateText(folder);
    d->Next = record->Next;
    record->Next = d;
    return d;
}

void ApplyMatch(ActionRecord* r, const LocationMatch& m) {
    PackageHeader* h = r->Header;
    Component* c = r->Component;
    ReplaceText(&h->ProductKey, m.productKey);
    ReplaceText(&c->Key, m.componentKey);
    ReplaceText(&c->RootFolder, m.folder);
    ReplaceText(&h->ProductVersion, m.productVersion);
    h->VersionMatch = VersionSame;
    if (IsEmpty(h->ProductVersionKey)) ReplaceText(&h->ProductVersionKey, m.productVersion);
    ReplaceText(&c->Version, m.componentVersion);
    c->VersionMatch = VersionSame;
    LogLine("component '%s' located: folder %s, product %s, component %s, key %s", Text(c->Name),
            m.folder.c_str(), m.productVersion.c_str(), m.componentVersion.c_str(), m.componentKey.c_str());
}

// Locates the component of record; *record moves to a record inserted after it. false
// when the user cancelled.
bool LocateComponent(ActionRecord** record) {
    ActionRecord* r = *record;
    PackageHeader* h = r->Header;
    Component* c = r->Component;
    ApplyLocationDefaults(c);
    LocationSearch s{};
    const char* locationTemplate = StripRootPrefix(c->LocationTemplate, &s.root);

    // Each choice fixes a version exactly and searches again. A choice that narrows
    // nothing (versions such as "3.0" and "3.00" are the same version) takes the match
    // chosen: the search, deterministic, found the same matches in the same order.
    int previousCount = 0;
    for (int chosen = -1;;) {
        s.count = 0;
        SearchLocationTemplate(&s, r, locationTemplate, nullptr, nullptr);
        if (s.count <= 1) break;
        if (s.count == previousCount) {
            LogLine("component location: the choice leaves %d matches; the one chosen is taken", s.count);
            KeepOnlyMatch(&s, chosen);
            break;
        }
        bool sameProduct = true;
        for (int i = 1; i < s.count; ++i)
            sameProduct = sameProduct && EqualNoCase(s.matches[i].productVersion, s.matches[0].productVersion);
        chosen = ChooseMatch(s, sameProduct, r);
        if (chosen < 0) {
            LogLine("component location: version choice cancelled");
            return false;
        }
        if (sameProduct) {
            ReplaceText(&c->Version, s.matches[chosen].componentVersion);
            c->VersionMatch = VersionSame;
        } else {
            ReplaceText(&h->ProductVersion, s.matches[chosen].productVersion);
            h->VersionMatch = VersionSame;
        }
        previousCount = s.count;
    }

    if (s.count == 0) {
        if (c->LocationKind == 'O') {
            LogLine("component location: optional component '%s' is not installed", Text(c->Name));
            c->Absent = 1;
            return true;
        }
        if (c->LocationKind != 'P') {
            if (s.levels & 1) ReportComponentMissing(r);
            ReportProductMissing(r);
        }
        const char* chosenFolder = ChooseDestinationFolder(r);
        if (!chosenFolder) {
            LogLine("component location: no folder chosen for '%s'", Text(c->Name));
            return false;
        }
        LocationMatch& m = s.matches[0];
        m.folder = chosenFolder;
        m.productVersion = Text(h->ProductVersion);
        m.componentVersion = Text(c->Version);
        m.productKey = s.productKey;
        m.componentKey = s.componentKey;
        s.count = 1;
        *record = InsertCreateDirectory(r, m.folder.c_str());
    }
    ApplyMatch(r, s.matches[0]);
    return true;
}

// The version a missing product or component is reported with: "%s or later", "%s or
// earlier", or the version itself, by its match code.
std::string RequiredVersionText(const char* version, DWORD match) {
    if (match != VersionNewer && match != VersionOlder) return Text(version);
    char text[512];
    FormatMessageText(text, sizeof text, LoadMessageText(match == VersionNewer ? 11056 : 11057),
                      reinterpret_cast<intptr_t>(Text(version)), 0, 0);
    return text;
}

int MissingExitCode() { return ChainedSetup || (SilentMode && UninstallJob != 0) ? 0 : 2; }

}  // namespace

int SearchLocationTemplate(LocationSearch* search, const ActionRecord* record, const char* locationTemplate,
                           const char* productVersionFound, const char* componentVersionFound) {
    return SearchFrom(search, record, std::string(), Text(locationTemplate), productVersionFound,
                      componentVersionFound);
}

void ReportProductMissing(const ActionRecord* record) {
    const PackageHeader* h = record->Header;
    const std::string version = RequiredVersionText(h->ProductVersion, h->VersionMatch);
    LogLine("component location: product %s version %s is not installed", Text(h->ProductName), version.c_str());
    ReportFatalErrorWithCode(MissingExitCode(), LoadMessageText(11011), reinterpret_cast<intptr_t>(version.c_str()),
                             reinterpret_cast<intptr_t>(Text(h->ProductTitle)), 0);
}

void ReportComponentMissing(const ActionRecord* record) {
    const PackageHeader* h = record->Header;
    const Component* c = record->Component;
    const std::string version = RequiredVersionText(c->Version, c->VersionMatch);
    LogLine("component location: component %s version %s is not installed", Text(c->Name), version.c_str());
    ReportFatalErrorWithCode(MissingExitCode(), LoadMessageText(11013), reinterpret_cast<intptr_t>(version.c_str()),
                             reinterpret_cast<intptr_t>(Text(c->DisplayName)),
                             reinterpret_cast<intptr_t>(Text(h->ProductTitle)));
}

ActionRecord* LocateComponents(ActionRecord* list) {
    for (ActionRecord* r = list; r; r = r->Next) {
        Component* c = r->Component;
        if (!c) continue;
        if (!c->RootFolder && !c->Absent && !LocateComponent(&r)) return nullptr;
        if (c->Absent) r->Type = Done;
    }
    return list;
}
