// The registry of the layer: names without case, enumeration orders, value types and
// sizes, deletion rules, open handles, access rights, a database that cannot be written,
// several writing processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "support/test_support.h"
#include "winapi/faults.h"
#include "winapi/machine.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;
using testing_support::TempFolder;
using testing_support::TempMachine;

namespace {

// An empty prefix folder: the registry database is made on first use (no machine init),
// so that the tests see only the fixed keys and what they write.
class RegistryTest : public ::testing::Test {
protected:
    // Keeps the prefix in a member because some tests switch to another folder and must be able to
    // switch back.
    void SetUp() override {
        prefix_ = folder_.path();
        SetMachinePrefix(prefix_);
    }
    // Closes the database while folder_ still exists, as members are destroyed after this call.
    void TearDown() override { CloseRegistryDatabase(); }

    // Opens the key if it is already there, so tests also use it to get a second handle. The
    // access argument sets what that handle may do, which the rights tests depend on.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &k, nullptr)) << path;
        return k;
    }
    // The size includes the NUL that c_str() supplies, so "hello" is stored as 6 bytes. Tests that
    // need a text without its terminator call RegSetValueExA directly.
    static LONG SetText(HKEY k, const char* name, const std::string& text) {
        return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    // Passes the four bytes of v in host order. On a little-endian host 7 is stored as 07 00 00
    // 00, the form the tests compare with.
    static LONG SetDword(HKEY k, const char* name, DWORD v) {
        return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // The names RegEnumKeyExA (subkeys) or RegEnumValueA (values) gives by index until
    // ERROR_NO_MORE_ITEMS; each reported size is the name's length.
    static std::vector<std::string> EnumNames(HKEY k, bool values) {
        std::vector<std::string> out;
        // Larger than the longest key name the tests use, 255 characters plus the NUL.
        char name[300];
        for (DWORD i = 0;; ++i) {
            // Set again in each round because the call replaces it with the length of the name.
            // Left alone, the next longer name would be reported as too large for the buffer.
            DWORD size = sizeof name;
            LONG r = values ? RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                            : RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(ERROR_SUCCESS, r);
            // An unexpected error would come back for the following indexes too, and the loop has
            // no other end.
            if (r != ERROR_SUCCESS) break;
            EXPECT_EQ(strlen(name), size);
            out.push_back(name);
        }
        return out;
    }
    static std::vector<std::string> SubKeys(HKEY k) { return EnumNames(k, false); }
    static std::vector<std::string> ValueNames(HKEY k) { return EnumNames(k, true); }
    // Asks for the size first and then reads the data into a buffer of that size. Text comes back
    // with its stored NUL, which is why expected values have '\0' appended. A failure of the first
    // call, for whatever reason, gives "<missing>".
    static std::string Query(HKEY k, const char* name, DWORD* type = nullptr) {
        DWORD size = 0;
        if (RegQueryValueExA(k, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
        std::string buf(size, '\0');
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(buf.data()), &size));
        // The second call reports the size again, and the result is cut to it.
        buf.resize(size);
        return buf;
    }

    TempFolder folder_;
    std::string prefix_;
};

TEST_F(RegistryTest, DatabaseIsMadeOnFirstUseInAnEmptyFolder) {
    // SetUp sets nothing but the path, so this is the first registry call of the test, and it has
    // to bring the file into being.
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Test");
    EXPECT_TRUE(testing_support::HostFileExists(prefix_ + "/registry.db"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // The disposition tells whether the call made the key or found it. The first spelling creates
    // it, and the second, in other case, must find the same key.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillfen\\MyProduct", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\quillfen\\MYPRODUCT", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ(ERROR_SUCCESS, SetText(k, "InstallDir", "C:\\X"));
    RegCloseKey(k);

    // This read handle stays open while another handle writes below, so the later checks also show
    // that a change is visible through handles opened before it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\QUILLFEN\\myproduct", 0, KEY_READ, &k));
    EXPECT_EQ(std::string("C:\\X") + '\0', Query(k, "INSTALLDIR"));
    EXPECT_EQ(std::vector<std::string>{"InstallDir"}, ValueNames(k));
    // Setting it again under another spelling overwrites it and keeps the first spelling.
    HKEY w = Create(HKEY_CURRENT_USER, "Software\\Quillfen\\MyProduct");
    EXPECT_EQ(ERROR_SUCCESS, SetText(w, "INSTALLDIR", "D:\\Y"));
    EXPECT_EQ(std::vector<std::string>{"InstallDir"}, ValueNames(k));
    EXPECT_EQ(std::string("D:\\Y") + '\0', Query(k, "installdir"));
    RegCloseKey(w);
    RegCloseKey(k);

    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\QUILLFEN", 0, KEY_READ, &parent));
    EXPECT_EQ(std::vector<std::string>{"MyProduct"}, SubKeys(parent));
    std::string path;
    // The path is put together from stored names, so it shows "Software\Quillfen" although the key
    // was opened in capitals.
    EXPECT_EQ(ERROR_SUCCESS, GetRegistryKeyPath(parent, &path));
    EXPECT_EQ("HKEY_CURRENT_USER\\Software\\Quillfen", path);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, NonAsciiNamesFoldInTheCodePage) {
    // 1252: e-acute (0xE9) and E-acute (0xC9) are one name.
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Caf\xE9");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "N\xE9", "1"));
    RegCloseKey(k);
    // Both the key and the value are looked up with the capital letter, so the folding must go
    // beyond ASCII for both kinds of name.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software\\CAF\xC9", 0, KEY_READ, &k));
    EXPECT_EQ(std::string("1") + '\0', Query(k, "N\xC9"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrder) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Order");
    // The names are created out of order, so the listing can't match by following creation.
    for (const char* name : {"delta", "Bravo", "_under", "alpha", "Charlie", "bravo2", "ALPHA1", "9nine"}) {
        HKEY s = Create(k, name);
        RegCloseKey(s);
    }
    // The underscore shows which way case is folded. It is 0x5F, after Z (0x5A) but before a
    // (0x61), so it sorts last only if names are compared in upper case. "Bravo" comes before
    // "bravo2" because a name precedes its own extensions.
    std::vector<std::string> expected = {"9nine", "alpha", "ALPHA1", "Bravo", "bravo2", "Charlie", "delta", "_under"};
    EXPECT_EQ(expected, SubKeys(k));
    std::vector<std::string> listed;
    EXPECT_EQ(ERROR_SUCCESS, ListRegistrySubKeys(k, &listed));
    EXPECT_EQ(expected, listed);
    RegCloseKey(k);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndResettingKeepsThePlace) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Values");
    // The name also serves as the text. The empty name is the default value, which gets no special
    // place and is listed fourth, where it was created.
    for (const char* name : {"zeta", "Alpha", "mid", "", "Beta"}) ASSERT_EQ(ERROR_SUCCESS, SetText(k, name, name));
    EXPECT_EQ((std::vector<std::string>{"zeta", "Alpha", "mid", "", "Beta"}), ValueNames(k));
    // Re-set: same place, new type and data.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "ALPHA", 7));
    EXPECT_EQ((std::vector<std::string>{"zeta", "Alpha", "mid", "", "Beta"}), ValueNames(k));
    DWORD type = 0;
    EXPECT_EQ(std::string("\x07\0\0\0", 4), Query(k, "alpha", &type));
    EXPECT_EQ(REG_DWORD, type);
    // Deleted and set again: at the end.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, "zeta"));
    // The old spelling went away with the deleted value, so the new one, "Zeta", is what gets
    // stored.
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "Zeta", "again"));
    EXPECT_EQ((std::vector<std::string>{"Alpha", "mid", "", "Beta", "Zeta"}), ValueNames(k));
    std::vector<RegistryValue> values;
    ASSERT_EQ(ERROR_SUCCESS, ListRegistryValues(k, &values));
    ASSERT_EQ(5u, values.size());
    // ListRegistryValues must agree with RegEnumValueA: Zeta is now last, and Alpha, in front,
    // kept the DWORD type it was changed to.
    EXPECT_EQ("Zeta", values[4].name);
    EXPECT_EQ(std::string("again") + '\0', values[4].data);
    EXPECT_EQ(REG_DWORD, values[0].type);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DefaultValueByEmptyOrNullName) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Default");
    // With neither a data nor a size pointer the call tests for existence. A new key has no
    // default value, so it is reported as not found and not as empty.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "", nullptr, nullptr, nullptr, nullptr));
    // Written with a null name and read with both forms, then deleted with the empty one, so the
    // two must mean the same value throughout.
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, nullptr, "dflt"));
    EXPECT_EQ(std::string("dflt") + '\0', Query(k, ""));
    EXPECT_EQ(std::string("dflt") + '\0', Query(k, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, ""));
    EXPECT_EQ("<missing>", Query(k, nullptr));
    RegCloseKey(k);
}

struct TypeCase {
    DWORD type;
    std::string data;
};

TEST_F(RegistryTest, EveryTypeIsStoredAsGiven) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Types");
    // The data is opaque to the registry: a DWORD of two bytes, a text without a NUL, a NUL inside
    // a text and an unknown type number must come back unchanged. The last entry, 100000 bytes,
    // checks that size isn't a limit at that length.
    const std::vector<TypeCase> cases = {
        {REG_NONE, ""},
        {REG_NONE, std::string("\x01\x02", 2)},
        {REG_SZ, std::string("text\0", 5)},
        {REG_SZ, "no terminator"},
        {REG_SZ, std::string("in\0ner\0", 7)},
        {REG_SZ, ""},
        {REG_EXPAND_SZ, std::string("%windir%\\x\0", 11)},
        {REG_BINARY, std::string("\x00\xff\x10", 3)},
        {REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {REG_DWORD, std::string("\x01\x02", 2)},
        {REG_DWORD_BIG_ENDIAN, std::string("\x12\x34\x56\x78", 4)},
        {REG_LINK, std::string("l\0i\0", 4)},
        {REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {0x12345678, "any type number"},
        {REG_BINARY, std::string(100000, '\xAB')},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name = "v" + std::to_string(i);
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name.c_str(), 0, cases[i].type,
                                                reinterpret_cast<const BYTE*>(cases[i].data.data()),
                                                static_cast<DWORD>(cases[i].data.size())));
    }
    CloseRegistryDatabase();  // from the file, not from a cache
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name = "v" + std::to_string(i);
        // Preset to a number that no case uses, so a query that leaves the type alone is noticed.
        DWORD type = 0xFFFF;
        // Uses the handle opened before the database was closed. The handle stays valid, and the
        // query opens the file again.
        EXPECT_EQ(cases[i].data, Query(k, name.c_str(), &type)) << name;
        EXPECT_EQ(cases[i].type, type) << name;
    }
    RegCloseKey(k);
}

TEST_F(RegistryTest, QueryValueSizesAndSmallBuffers) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Sizes");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "Text", "hello"));
    DWORD type = 0, size = 0;
    // Size only.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Text", nullptr, &type, nullptr, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(REG_SZ, type);
    // Too small: 234 with the size needed, type still given.
    char buf[16];
    // The size is input and output: 3 goes in as the room available and 6 comes out as the room
    // needed, so a caller can allocate and try again.
    size = 3;
    type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(k, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(REG_SZ, type);
    // Exactly right.
    size = 6;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_STREQ("hello", buf);
    // Data without a size.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(k, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr));
    // Missing value; existence test without size.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "Nope", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Text", nullptr, nullptr, nullptr, nullptr));
    // A text stored without its NUL comes back with its own size; a NUL follows when
    // there is room for it, as on NT.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3));
    // Filling the buffer with x means that buf[3] is a NUL after the read only if the call wrote
    // it, and that the text check can't pass by luck.
    memset(buf, 'x', sizeof buf);
    size = sizeof buf;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(3u, size);
    EXPECT_STREQ("abc", buf);
    memset(buf, 'x', sizeof buf);
    // The data now fills the stated size completely. The extra NUL must be left out, or it would
    // be written past the room the caller gave.
    size = 3;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ('x', buf[3]);
    // Null data with a size is refused.
    EXPECT_NE(ERROR_SUCCESS, RegSetValueExA(k, "Bad", 0, REG_BINARY, nullptr, 4));
    // Null data is accepted when the size is 0 and makes an existing value with empty data, which
    // is not the same as a missing one.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0));
    EXPECT_EQ("", Query(k, "Empty"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, EnumerationEndsAndSmallBuffers) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Enum");
    HKEY s = nullptr;
    // The class parameter isn't const in the API, hence the cast of the literal.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, "LongerName", 0, const_cast<char*>("MyClass"), 0, KEY_ALL_ACCESS,
                                             nullptr, &s, nullptr));
    RegCloseKey(s);
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "ValueName", "0123456789"));
    char name[64], cls[64];
    // "LongerName" has 10 characters and needs 11 bytes with its NUL. Sizes 5 and 10 are both too
    // small, and 11 is the first that works.
    DWORD size = 5;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    size = 10;  // the NUL needs room too
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyA(k, 0, name, 10));
    size = 11;
    DWORD clsSize = sizeof cls;
    // Zeroed so that a nonzero high half afterwards proves that the time was filled in.
    FILETIME ft = {0, 0};
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExA(k, 0, name, &size, nullptr, cls, &clsSize, &ft));
    EXPECT_STREQ("LongerName", name);
    // On success the size excludes the NUL, although the buffer had to have room for it: 11 goes
    // in and 10 comes out. The class length follows the same rule.
    EXPECT_EQ(10u, size);
    EXPECT_STREQ("MyClass", cls);
    EXPECT_EQ(7u, clsSize);
    EXPECT_NE(0u, ft.dwHighDateTime);
    // RegEnumKeyA takes the buffer size by value, so it can't report the length, but its limit is
    // the same as above.
    EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyA(k, 0, name, 11));
    size = sizeof name;
    // The key has one subkey, so index 1 is already past the end. An index far beyond it gives the
    // same answer.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(k, 1, name, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyA(k, 7, name, sizeof name));

    // "ValueName" has 9 characters, one too many for 9 bytes once the NUL is counted.
    size = 9;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
    size = sizeof name;
    BYTE data[64];
    // The name fits but the data doesn't. The call still reports the type and the needed size, ten
    // digits plus the NUL.
    DWORD dataSize = 4, type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(k, 0, name, &size, nullptr, &type, data, &dataSize));
    EXPECT_EQ(11u, dataSize);
    EXPECT_EQ(REG_SZ, type);
    size = sizeof name;
    dataSize = sizeof data;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 0, name, &size, nullptr, &type, data, &dataSize));
    EXPECT_STREQ("ValueName", name);
    EXPECT_EQ(9u, size);
    EXPECT_EQ(11u, dataSize);
    EXPECT_STREQ("0123456789", reinterpret_cast<char*>(data));
    size = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(k, 1, name, &size, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(k);
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndLengths) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Info", 0, const_cast<char*>("TopClass"), 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    HKEY s = nullptr;
    // The longest class belongs to the subkey with the shorter name, so the two maxima must be
    // computed separately.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(k, "abc", 0, const_cast<char*>("Class12345"), 0, KEY_ALL_ACCESS, nullptr, &s, nullptr));
    RegCloseKey(s);
    s = Create(k, "abcdefg");
    RegCloseKey(s);
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "n", "12345678"));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "longer_name", 1));
    char cls[32];
    DWORD clsSize = sizeof cls, subKeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0, sd = 9;
    FILETIME ft = {0, 0};
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, cls, &clsSize, nullptr, &subKeys, &maxSub, &maxClass, &values,
                                              &maxName, &maxData, &sd, &ft));
    EXPECT_STREQ("TopClass", cls);
    EXPECT_EQ(8u, clsSize);
    EXPECT_EQ(2u, subKeys);
    // The longest subkey name is "abcdefg" (7) and the longest class "Class12345" (10). Name and
    // class lengths exclude the NUL, but the data length is the stored size: "12345678" with its
    // terminator is 9.
    EXPECT_EQ(7u, maxSub);
    EXPECT_EQ(10u, maxClass);
    EXPECT_EQ(2u, values);
    EXPECT_EQ(11u, maxName);
    EXPECT_EQ(9u, maxData);
    EXPECT_NE(0u, ft.dwHighDateTime);
    // "TopClass" needs 9 bytes. The call fails but reports the length 8, without the NUL, so a
    // caller must add one when allocating.
    clsSize = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryInfoKeyA(k, cls, &clsSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(8u, clsSize);
    // The class is given only when the key is made.
    HKEY again = nullptr;
    // The key exists, so this opens it. The class passed here is ignored and the first one stays.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Info", 0, const_cast<char*>("Other"), 0,
                                             KEY_ALL_ACCESS, nullptr, &again, nullptr));
    clsSize = sizeof cls;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(again, cls, &clsSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("TopClass", cls);
    RegCloseKey(again);
    RegCloseKey(k);
}

TEST_F(RegistryTest, LastWriteTimeFollowsChanges) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Times");
    FILETIME before, after;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &before));
    // Twenty milliseconds separate creation from the write, so that the two times differ even with
    // a coarse clock.
    usleep(20000);
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "x", 1));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &after));
    // FILETIME comes in two halves, so both times are joined to one 64-bit number before they are
    // compared.
    EXPECT_GT(FileTimeToU64(after), FileTimeToU64(before));
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeletingKeysFollowsTheNtRules) {
    // Creates the three levels below Software in one call. The value sits on the deepest key and
    // is used further down to check that deletion removes values as well.
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Del\\Child\\Grandchild");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "v", "1"));
    RegCloseKey(k);
    // A key with subkeys stays.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del\\Child"));
    // Once the grandchild is gone the same path is not found, and a path whose parent is missing
    // gives that same code.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\del\\child\\GRANDCHILD"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Del\\Child\\Grandchild"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Nowhere\\Child"));
    // Its values went with it.
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Del\\Child\\Grandchild");
    // The key was created again under its old name. An old value here would mean that deleting the
    // key had left its values behind.
    EXPECT_TRUE(ValueNames(k).empty());
    RegCloseKey(k);
    // Relative to an open key.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, "Software\\Del\\Child");
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "Grandchild"));
    EXPECT_TRUE(SubKeys(parent).empty());
    RegCloseKey(parent);
    // "" deletes the key of the handle itself, which needs DELETE access.
    HKEY w = Create(HKEY_LOCAL_MACHINE, "Software\\Del\\Child", KEY_WRITE);
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(w, ""));
    RegCloseKey(w);
    HKEY all = Create(HKEY_LOCAL_MACHINE, "Software\\Del\\Child");
    // The handle outlives its key. The second call through it reports the key as deleted, which
    // differs from the not-found code that a path gives.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(all, ""));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteKeyA(all, ""));
    RegCloseKey(all);
    // Roots cannot go.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""));
    // HKEY_CLASSES_ROOT counts as a root here, although it is stored as an ordinary key below
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CLASSES_ROOT, ""));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr));
    // Values.
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Del");
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(k, "missing"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeyTree) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\A\\B\\C");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "deep", "x"));
    RegCloseKey(k);
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\A\\D");
    RegCloseKey(k);
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Tree");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "top", "x"));
    // A has two branches, B\C and D, so RegDeleteKeyA would refuse it. The tree delete takes both,
    // while the key above and its value stay.
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "software\\tree\\a"));
    EXPECT_TRUE(SubKeys(k).empty());
    EXPECT_EQ(std::vector<std::string>{"top"}, ValueNames(k));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Tree\\A"));
    // Empty subkey: everything below the key, the key stays.
    HKEY s = Create(k, "X\\Y");
    RegCloseKey(s);
    // Unlike RegDeleteKeyA, which takes an empty name to mean the key itself, this empties the key
    // and leaves it in place. Its values go along with the subkeys, and the handle k remains
    // usable.
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(k, ""));
    EXPECT_TRUE(SubKeys(k).empty());
    EXPECT_TRUE(ValueNames(k).empty());
    HKEY check = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tree", 0, KEY_READ, &check));
    RegCloseKey(check);
    // A lone backslash must not be mistaken for an empty subkey, which would clear the whole root.
    EXPECT_EQ(ERROR_BAD_PATHNAME, DeleteKeyTree(HKEY_LOCAL_MACHINE, "\\"));
    RegCloseKey(k);
    // A deep tree (below the cascade limits of SQLite).
    std::string deep = "Software\\Deep";
    // Appends k0 to k199 under Software\Deep, so the lowest key is at level 202.
    for (int i = 0; i < 200; ++i) deep += "\\k" + std::to_string(i);
    k = Create(HKEY_LOCAL_MACHINE, deep.c_str());
    RegCloseKey(k);
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Deep"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Deep", 0, KEY_READ, &check));
}

// A tree is at most 512 levels deep (a root's subkey is level 1): a key below that is
// refused when it would be created, and nothing of the path is made.
TEST_F(RegistryTest, KeysBelowLevel512AreRefused) {
    std::string path = "Software\\Levels";  // levels 1 and 2
    // Adds the parts k3 to k512, so the path names a key at exactly the deepest level allowed, and
    // creating it must succeed.
    for (int level = 3; level <= 512; ++level) path += "\\k" + std::to_string(level);
    HKEY k = Create(HKEY_LOCAL_MACHINE, path.c_str());
    RegCloseKey(k);
    HKEY refused = nullptr;
    // The first path is one level too deep, the second three. The second shows that the whole path
    // is checked before anything is created, as otherwise k513 might be left behind.
    for (const std::string& below : {path + "\\k513", path + "\\k513\\k514\\k515"}) {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_LOCAL_MACHINE, below.c_str(), 0, nullptr, 0,
                                                           KEY_ALL_ACCESS, nullptr, &refused, nullptr));
        EXPECT_EQ(nullptr, refused);
    }
    // Confirms that neither refused call made the key at level 513.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (path + "\\k513").c_str(), 0, KEY_READ, &refused));
    // Through a handle of a deep key the levels count from the root just the same.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &k));
    // The relative path is a single name, so a check that looked at its length alone would let it
    // through. The depth of the handle's own key has to be counted.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(k, "k513", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused,
                                                       nullptr));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Levels"));
}

// A database written before that limit may hold deeper trees; they are deleted whole, from
// any key of them, whatever their depth.
TEST_F(RegistryTest, TreesOfAnyDepthAreDeleted) {
    // Must be the last key created before the inserts below, because they hang the chain on the
    // row with the highest id.
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Legacy");
    RegCloseKey(k);
    // The rows are written to the file directly, so the registry's own connection is closed first.
    CloseRegistryDatabase();
    constexpr int Levels = 1500;
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((prefix_ + "/registry.db").c_str(), &db));
    // One transaction for the 1500 inserts. Without it SQLite would commit each row separately,
    // which is much slower.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    std::string deepest = "Software\\Legacy";
    for (int i = 0; i < Levels; ++i) {
        std::string name = "k" + std::to_string(i);
        // max(id) is the row inserted last, so each new key becomes the child of the one before it
        // and the loop builds a single chain. fold holds the name in upper case, the form used for
        // lookups, and must match or the path could not be opened.
        std::string sql = "INSERT INTO keys(parent, name, fold, class, last_write) SELECT max(id), CAST('" + name +
                          "' AS BLOB), CAST('K" + std::to_string(i) + "' AS BLOB), x'', 0 FROM keys";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
        // The path stops at k1199, which is level 1202: 2 for Software\Legacy and 1200 below it.
        // That leaves 300 keys beneath it for the first deletion.
        if (i < 1200) deepest += "\\" + name;
    }
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // Opening works far below level 512, because the limit applies to creating keys.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, deepest.c_str(), 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(k, ""));  // everything below a key at level 1202
    EXPECT_TRUE(SubKeys(k).empty());
    RegCloseKey(k);
    // The rest of the chain, k0 to k1199, goes in one call that starts from the top.
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\Legacy\\k0"));
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Legacy");
    EXPECT_TRUE(SubKeys(k).empty());
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeyDeletedWhileOpen) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Gone");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "v", "1"));
    // The key is deleted by its path while k is still open on it. The calls below must notice
    // that, each in its own way of using the handle.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gone"));
    char buf[32];
    DWORD size = sizeof buf;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    EXPECT_EQ(ERROR_KEY_DELETED, SetText(k, "v", "2"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteValueA(k, "v"));
    // Reset because an earlier call may have changed it. A wrong size could produce a different
    // error from the one expected.
    size = sizeof buf;
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExA(k, 0, buf, &size, nullptr, nullptr, nullptr, nullptr));
    size = sizeof buf;
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumValueA(k, 0, buf, &size, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr));
    HKEY sub = nullptr;
    EXPECT_EQ(ERROR_KEY_DELETED, RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    // A failed create must leave no handle behind for the caller to use or close.
    EXPECT_EQ(nullptr, sub);
    // A new key of the same name is another key.
    HKEY again = Create(HKEY_LOCAL_MACHINE, "Software\\Gone");
    // The old handle is tied to the deleted key and not to its name, so it must not start working
    // when the name exists again.
    EXPECT_EQ(ERROR_KEY_DELETED, SetText(k, "v", "3"));
    EXPECT_EQ(ERROR_SUCCESS, SetText(again, "v", "3"));
    // Closing is still allowed after the deletion and is needed to release the handle. A second
    // close finds it no longer open.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(k));
    RegCloseKey(again);
}

TEST_F(RegistryTest, AccessRightsOfHandles) {
    HKEY setup = Create(HKEY_LOCAL_MACHINE, "Software\\Rights\\Existing");
    RegCloseKey(setup);
    HKEY r = nullptr;
    // The rights are fixed when a handle is opened and checked on each call, so this handle stays
    // read-only although the registry can be written.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, KEY_READ, &r));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(r, "v", "1"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(r, "v"));
    HKEY sub = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(r, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    // Opening an existing subkey through it needs no right on it.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(r, "Existing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    // The new handle carries the rights asked for when it was opened, not those of the read-only
    // handle it came from.
    EXPECT_EQ(ERROR_SUCCESS, SetText(sub, "v", "1"));
    RegCloseKey(sub);
    RegCloseKey(r);

    HKEY w = nullptr;
    // The reverse case: a handle that may set values but not query them or list subkeys. One right
    // doesn't bring the others with it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, KEY_SET_VALUE, &w));
    EXPECT_EQ(ERROR_SUCCESS, SetText(w, "v", "1"));
    char buf[8];
    DWORD size = sizeof buf;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(w, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
    size = sizeof buf;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegEnumKeyExA(w, 0, buf, &size, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(w);

    // Generic rights map to the key rights.
    HKEY g = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, GENERIC_READ, &g));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(g, "v", "2"));
    // Reads the value that the write-only handle stored above. The refused write through g must
    // not have changed it.
    EXPECT_EQ(std::string("1") + '\0', Query(g, "v"));
    RegCloseKey(g);
}

TEST_F(RegistryTest, PathsAsWindowsTakesThem) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\Software\\Lead", 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &k, nullptr));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\\\Double", 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // Trailing backslashes are ignored.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Trail\\\\", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Trail\\", 0, KEY_READ, &k));
    RegCloseKey(k);
    // Names of up to 255 characters.
    std::string longName = "Software\\" + std::string(255, 'n');
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    RegCloseKey(k);
    // One character more, 256, is refused as an invalid parameter and not as a bad path.
    longName += "n";
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // Missing keys; a null result pointer.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing\\Deeper", 0, KEY_READ, &k));
    // k held a nonzero handle until it was closed above, so null here shows that a failed call
    // clears the result.
    EXPECT_EQ(nullptr, k);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr));
    // Handles that are not open.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(reinterpret_cast<HKEY>(0x4444), "x", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(0x4444)));
    // Closing a predefined root succeeds, so code that closes whatever handle it was given needs
    // no special case.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryTest, OpenWithEmptySubkey) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Same");
    HKEY same = nullptr;
    // Here the handle count doesn't grow, so k must be closed once and not a second time through
    // same.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyA(k, "", &same));
    EXPECT_EQ(k, same);  // RegOpenKey gives the same handle back
    HKEY other = nullptr;
    // The Ex form with a null subkey gives a separate handle with its own rights. It has to be
    // closed separately, and both handles see the same values.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(k, nullptr, 0, KEY_READ, &other));
    EXPECT_NE(k, other);
    EXPECT_EQ(ERROR_SUCCESS, SetText(k, "v", "1"));
    EXPECT_EQ(std::string("1") + '\0', Query(other, "v"));
    RegCloseKey(other);
    RegCloseKey(k);
    HKEY root = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &root));
    RegCloseKey(root);
}

TEST_F(RegistryTest, ClassesRootIsLocalMachineSoftwareClasses) {
    HKEY k = Create(HKEY_CLASSES_ROOT, ".swt\\shell\\open\\command");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, nullptr, "notepad.exe %1"));
    RegCloseKey(k);
    // Reads through the other path what was written through HKEY_CLASSES_ROOT, so both must lead
    // to the same stored key.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.swt\\shell\\open\\command", 0,
                                           KEY_READ, &k));
    EXPECT_EQ(std::string("notepad.exe %1") + '\0', Query(k, ""));
    std::string path;
    EXPECT_EQ(ERROR_SUCCESS, GetRegistryKeyPath(k, &path));
    // The reported path uses the real location and not the root through which the key was made.
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.swt\\shell\\open\\command", path);
    RegCloseKey(k);
    std::vector<std::string> names;
    EXPECT_EQ(ERROR_SUCCESS, ListRegistrySubKeys(HKEY_CLASSES_ROOT, &names));
    // The prefix holds no machine setup, so the extension made above is the only subkey expected
    // here.
    EXPECT_EQ(std::vector<std::string>{".swt"}, names);
    // HKEY_CLASSES_ROOT made on demand when the Classes key was deleted.
    EXPECT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"));
    k = Create(HKEY_CLASSES_ROOT, "CLSID\\{X}\\MiscStatus");
    RegCloseKey(k);
    // The key made through the root must again be reachable through HKEY_LOCAL_MACHINE, so the
    // missing Classes key was put back in its usual place.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{X}", 0, KEY_READ, &k));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\MiscStatus"));
}

TEST_F(RegistryTest, DataSurvivesClosingTheDatabase) {
    HKEY k = Create(HKEY_USERS, ".DEFAULT\\Software\\Keep");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "n", 42));
    // Drops the connection while k is open. The next call has to open the file again and find the
    // key from what the handle remembers.
    CloseRegistryDatabase();
    // The handle still works: the database is the same one.
    EXPECT_EQ(std::string("\x2a\0\0\0", 4), Query(k, "n"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, HandlesOfAnotherPrefixAreInvalid) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\First");
    TempFolder other;
    // Switches the registry to another database while k still refers to the first one.
    SetMachinePrefix(other.path());
    // The handle must be refused here. If it were taken as a plain row number, the write could
    // land on an unrelated key of the new database.
    EXPECT_EQ(ERROR_INVALID_HANDLE, SetText(k, "v", "1"));
    HKEY o = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\First", 0, KEY_READ, &o));
    // A handle that can't be used any longer can still be closed, so its owner is able to release
    // it.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    // The second folder is destroyed at the end of the body, so its database is closed first. Then
    // the fixture's own prefix is set again for TearDown.
    CloseRegistryDatabase();
    SetMachinePrefix(prefix_);
}

TEST_F(RegistryTest, ReadOnlyDatabaseRefusesWriteAccess) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen");
    ASSERT_EQ(ERROR_SUCCESS, SetText(k, "v", "1"));
    RegCloseKey(k);
    CloseRegistryDatabase();
    std::string db = prefix_ + "/registry.db";
    ASSERT_EQ(0, chmod(db.c_str(), 0444));
    // Asks for the state directly. The calls below have to agree with it.
    EXPECT_FALSE(RegistryWritable());

    // The start-up check: HKLM\SOFTWARE with full access.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_SET_VALUE, &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_CREATE_SUB_KEY, &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_WRITE, &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen", 0, nullptr, 0,
                                                   KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // The access asked for is read, but the key doesn't exist and creating it would be a write, so
    // this is refused as well.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_READ,
                                                   nullptr, &k, nullptr));
    // A predefined root isn't opened first, so there is no earlier refusal and the write itself
    // has to fail.
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(HKEY_LOCAL_MACHINE, "v", "1"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, DeleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen"));
    // Reading still works, and RegOpenKey/RegCreateKey of an existing key get read access.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen", 0, KEY_READ, &k));
    EXPECT_EQ(std::string("1") + '\0', Query(k, "v"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(k, "v", "2"));
    RegCloseKey(k);
    // RegCreateKeyA has no access parameter. For an existing key it falls back to a read handle,
    // so programs that call it just to read keep working.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen", &k));
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(k, "v", "2"));
    RegCloseKey(k);

    // Writable again: the connection becomes a writing one without being closed.
    ASSERT_EQ(0, chmod(db.c_str(), 0644));
    // The mode changed while the registry was in use, and opening with write access must take
    // notice of it.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_SUCCESS, SetText(k, "v", "2"));
    // Made read-only while open: writes are refused from then on.
    ASSERT_EQ(0, chmod(db.c_str(), 0444));
    // The handle was opened with full access, so its rights would allow this. The refusal has to
    // come from the state of the file at the time of the write.
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetText(k, "v", "3"));
    RegCloseKey(k);
    // Gives the file its normal mode back before the fixture cleans up.
    ASSERT_EQ(0, chmod(db.c_str(), 0644));
}

TEST_F(RegistryTest, ReadOnlyFolderRefusesWriteAccess) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen");
    RegCloseKey(k);
    CloseRegistryDatabase();
    // The database file itself keeps its write permission here. SQLite still can't write, because
    // it has to create its journal beside the database and the folder doesn't allow new files.
    ASSERT_EQ(0, chmod(prefix_.c_str(), 0555));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillfen", 0, KEY_READ, &k));
    RegCloseKey(k);
    CloseRegistryDatabase();
    // Without write permission on the folder its contents couldn't be deleted when folder_ is
    // destroyed.
    ASSERT_EQ(0, chmod(prefix_.c_str(), 0755));
}

TEST_F(RegistryTest, MissingOrDamagedDatabaseFailsWithoutCrashing) {
    // The database is made on first use, but its folder is not: a missing folder is an error for
    // read and write access alike.
    SetMachinePrefix(prefix_ + "/does/not/exist");
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_CANTOPEN, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    EXPECT_EQ(ERROR_CANTOPEN, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k));
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // A predefined root needs no open call, so this is the first point at which the missing
    // database can be reported to such a caller.
    EXPECT_NE(ERROR_SUCCESS, RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, k);

    TempFolder damaged;
    // Long enough to be read as a database but without the header SQLite looks for, so the file
    // exists and is still not one. The error code differs from that of a missing file.
    testing_support::WriteHostFile(damaged.path() + "/registry.db", std::string(8192, 'Z'));
    SetMachinePrefix(damaged.path());
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
    CloseRegistryDatabase();
    // Goes back to the fixture's folder after the damaged database is closed, and before the local
    // folder is destroyed.
    SetMachinePrefix(prefix_);
}

TEST_F(RegistryTest, FaultInjectionFailsRegistryWrites) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Fault");
    // Names the kind of call, which one is to fail and the error it returns: the second registry
    // write gives 1013, ERROR_CANTWRITE. Creating the key happens before this and so isn't
    // counted.
    setenv("SETWRIGHT_FAULT", "registry-write:2:1013", 1);
    ReloadFaultInjection();
    EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "first", 1));
    EXPECT_EQ(static_cast<LONG>(ERROR_CANTWRITE), SetDword(k, "second", 2));
    // The fault strikes once. The third write succeeds, so a caller can be tested for going on
    // after a failure.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "third", 3));
    // The environment belongs to the process, so it is cleared and read again. Otherwise later
    // tests could run into the fault.
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    // The failed write must leave no trace, neither an empty value nor a gap.
    EXPECT_EQ((std::vector<std::string>{"first", "third"}), ValueNames(k));
    RegCloseKey(k);
}

TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Concurrent");
    RegCloseKey(k);
    CloseRegistryDatabase();  // no connection crosses the fork
    const int kPerProcess = 500;
    int go[2];
    // The pipe is a starting gate. Nothing is written to it: the children wait in read until its
    // last write end is closed.
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child has its own copy of the write end. If that stayed open, its read would
            // never see the end of the pipe and the test would hang.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(3);  // start together when the pipe closes
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Concurrent", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
                _exit(2);
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                // The numbers of the two children don't overlap, since i stays below 500: the
                // first writes 0 to 499 and the second 100000 to 100499. A value stored under the
                // wrong name would be noticed.
                DWORD v = static_cast<DWORD>(p * 100000 + i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                    ERROR_SUCCESS)
                    ++failures;
                // Some reads and key creations in between.
                if (i % 50 == 0) {
                    HKEY sub = nullptr;
                    std::string subName = "sub" + std::to_string(p) + "_" + std::to_string(i);
                    if (RegCreateKeyExA(key, subName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) !=
                        ERROR_SUCCESS)
                        ++failures;
                    else
                        RegCloseKey(sub);
                    // Asks for the size of the value just written, so a write that reported
                    // success but can't be seen by its own process counts as a failure.
                    DWORD size = 0;
                    if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
                        ++failures;
                }
            }
            RegCloseKey(key);
            CloseRegistryDatabase();
            // _exit ends the child without running the exit handlers and buffered output it
            // inherited from the test program. The status carries the result, as assertions in a
            // child don't reach the parent.
            _exit(failures ? 1 : 0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Closes the parent's write end after both children exist, which lets them start.
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // Checked before the status because the exit code means nothing if the child was ended by
        // a signal.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Concurrent", 0, KEY_READ, &k));
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u * kPerProcess, values);
    // Keys are made when i is a multiple of 50, so at 0, 50 and so on up to 450: 10 for each child
    // and 20 together.
    EXPECT_EQ(20u, subKeys);
    // The counts alone wouldn't show mixed-up data, so each value is compared with the number
    // computed from its name.
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kPerProcess; ++i) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            DWORD v = 0, size = 4;
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
            EXPECT_EQ(static_cast<DWORD>(p * 100000 + i), v);
        }
    RegCloseKey(k);
}

TEST_F(RegistryTest, ForkedChildDoesNotUseTheParentsConnection) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Forked");
    // This write makes sure that a connection exists when the process forks. A SQLite connection
    // must not be carried into a child.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "parent", 1));  // the parent's connection is open
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Uses the inherited handle without opening anything. It has to work through a connection
        // of the child's own.
        LONG r = SetDword(k, "child", 2);
        // Leaves without the normal exit, so that no cleanup of the parent's inherited state runs
        // in the child.
        _exit(r == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The parent must see the child's value through the connection it had before the fork, in the
    // order of the writes.
    EXPECT_EQ((std::vector<std::string>{"parent", "child"}), ValueNames(k));
    // Shows that the child's exit did no harm to the parent's connection or its locks.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(k, "after", 3));
    RegCloseKey(k);
}

TEST_F(RegistryTest, ThreadsWriteAtOnce) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Threads");
    std::vector<std::thread> threads;
    // Atomic because four threads may count at the same time.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The threads share one handle and one connection. Each round sets a value, creates a
            // subkey of the same name and reads the value back; values and subkeys are separate,
            // so the shared name is no clash.
            for (int i = 0; i < 200; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                if (SetDword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
                HKEY sub = nullptr;
                if (RegCreateKeyExA(k, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) !=
                    ERROR_SUCCESS)
                    ++failures;
                else
                    RegCloseKey(sub);
                // A DWORD has 4 bytes. A failed query returns "<missing>", which has 9 characters
                // and is therefore counted too.
                if (Query(k, name.c_str()).size() != 4) ++failures;
            }
        });
    // Joined before the counters are read and before k is closed, as the threads use both by
    // reference.
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    // Four threads with 200 rounds each, all with different names. A lower number would mean that
    // a write was lost although it reported success.
    EXPECT_EQ(800u, values);
    EXPECT_EQ(800u, subKeys);
    RegCloseKey(k);
}

// On a standard machine (as `setwright-machine init` makes it).
TEST(RegistryMachineTest, StandardMachineHasFullAccessToSoftware) {
    TempMachine machine;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    RegCloseKey(k);
    // Closed so that the second open below meets the file with its new mode.
    CloseRegistryDatabase();
    ASSERT_EQ(0, chmod(machine.host("registry.db").c_str(), 0444));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &k));
    // Restores the mode before the machine is destroyed at the end of the body.
    chmod(machine.host("registry.db").c_str(), 0644);
}

TEST(RegistryMachineTest, DoubleByteNamesInCodePage932) {
    TempMachine machine({"--codepage", "932", "--locale", "japanese"});
    // The machine was made with another code page, and the process has to read its settings again
    // to use it. The check below stops the test if that didn't happen, since the rest would prove
    // nothing.
    ReloadMachineConfig();
    ASSERT_EQ(932u, MachineCodePage());
    // "\x83\x5C" (katakana so) ends in 0x5C, which is no separator here.
    const std::string name = "\x83\x5C\x83\x74\x83\x67";
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, ("Software\\" + name).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &k));
    std::vector<std::string> names;
    ASSERT_EQ(ERROR_SUCCESS, ListRegistrySubKeys(k, &names));
    // Searches the list instead of comparing it whole, because the machine may have other keys
    // under Software. Finding the full name shows that it wasn't split.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name));
    RegCloseKey(k);
    // A name ending in the double-byte character with trail byte 0x5C is no trailing backslash.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\\x83\x5C", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    std::string path;
    EXPECT_EQ(ERROR_SUCCESS, GetRegistryKeyPath(k, &path));
    // The path must keep the final 5C. If it had been removed as a trailing separator, a lone lead
    // byte would be left as the name.
    EXPECT_EQ("HKEY_CURRENT_USER\\Software\\\x83\x5C", path);
    RegCloseKey(k);
}

}  // namespace
