// setwright-pack and setwright-inspect as users run them: every example packs, loads and
// rebuilds byte for byte from what the inspector extracts; manifest errors name the
// record and field and leave nothing behind; self-installing programs are found by the
// installer's probe; damaged files get a clear verdict.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress/gzip.h"
#include "description/container.h"
#include "description/embedded_package.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "startup/patch_slot.h"
#include "support/test_support.h"
#include "winapi/winapi.h"

namespace ts = testing_support;
using namespace winapi;
using Json = nlohmann::json;

namespace {

// The examples folder and the stub program come in as compile-time definitions, so these tests run
// only against the paths the build was given.
const std::string Examples = SWTEST_EXAMPLES;
const std::string Stub = SWTEST_STUB;

// Directory iteration has no defined order, so the paths are sorted to make the test visit the
// manifests in the same order on each machine.
std::vector<std::string> ExampleManifests() {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(Examples))
        if (e.path().extension() == ".json") all.push_back(e.path().string());
    std::sort(all.begin(), all.end());
    return all;
}

// Both helpers run the built tool as a separate process and hand back its exit status, its output
// and its error text, so a test judges what a user would see. Globals set in the test process do
// not take part in such a run.
ts::CommandResult Pack(const std::vector<std::string>& args) { return ts::RunProgram("setwright-pack", args); }
ts::CommandResult Inspect(const std::vector<std::string>& args) { return ts::RunProgram("setwright-inspect", args); }

// Lists a single level without descending, so a subfolder counts as one name. Sorting lets a test
// compare the result with a literal list.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Starts from 0, as zlib expects for a first block. The length is narrowed to uInt, so the
// function suits test data below 4 GiB.
uint32_t Crc(const std::string& bytes) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class PackTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with a folder of
    // its own and can reuse plain names such as x.swi.
    ts::TempFolder work;
    std::string At(const std::string& name) const { return work.path() + "/" + name; }
    // A manifest beside the example files, so that "files/..." names resolve.
    std::string WriteManifest(const std::string& name, const Json& manifest) {
        // The example files are copied one by one and without descending, so the examples' files
        // folder has to stay flat. Existing targets are skipped, which keeps a file that the test
        // wrote, re-dated or made read-only when it writes its manifest a second time.
        std::string path = work.path() + "/" + name;
        std::filesystem::create_directories(work.path() + "/files");
        for (const auto& e : std::filesystem::directory_iterator(Examples + "/files"))
            std::filesystem::copy_file(e.path(), work.path() + "/files/" + e.path().filename().string(),
                                       std::filesystem::copy_options::skip_existing);
        ts::WriteHostFile(path, manifest.dump(2));
        return path;
    }
    // Returns a fresh object on each call, so a case can break its copy without touching the next
    // one. Tests rely on the positions: record 0 is the BeginComponent and record 1 the
    // InstallPackedFile, and the error messages they expect name those numbers.
    static Json Minimal() {
        return Json::parse(R"({
          "Header": {"PackageName": "P", "ProductName": "Tracer", "ProductVersion": "5.1"},
          "Records": [{"Type": "BeginComponent", "Text": "Main"},
                      {"Type": "InstallPackedFile", "Name": "readme.txt", "Data": "%ROOTDIR%\\README.TXT",
                       "File": "files/readme.txt"}]
        })");
    }
};

// Each example makes a full round trip: pack it, extract the package into a folder, then pack the
// manifest.json the inspector wrote there. The two packages must be equal as whole files, so
// whatever the extraction loses or rounds shows up as a difference.
TEST_F(PackTest, EveryExampleRebuildsByteForByteFromItsExtraction) {
    std::vector<std::string> manifests = ExampleManifests();
    // Without this floor a wrong examples path or an emptied folder would leave the loop nothing
    // to do, and the test would pass.
    ASSERT_GE(manifests.size(), 4u);
    for (const std::string& manifest : manifests) {
        SCOPED_TRACE(manifest);
        const std::string name = std::filesystem::path(manifest).stem().string();
        ts::CommandResult packed = Pack({manifest, "-o", At(name + ".swi")});
        ASSERT_EQ(packed.status, 0) << packed.errors;
        ts::CommandResult extracted = Inspect({"--extract", At(name), At(name + ".swi")});
        ASSERT_EQ(extracted.status, 0) << extracted.errors;
        ts::CommandResult repacked = Pack({At(name + "/manifest.json"), "-o", At(name + ".again.swi")});
        ASSERT_EQ(repacked.status, 0) << repacked.errors;
        EXPECT_EQ(ts::ReadHostFile(At(name + ".again.swi")), ts::ReadHostFile(At(name + ".swi")));

        // The extracted files are the packed ones, record by record.
        Json source = Json::parse(ts::ReadHostFile(manifest));
        Json out = Json::parse(ts::ReadHostFile(At(name + "/manifest.json")));
        // The counts are asserted first because the loop below indexes both record arrays with the
        // same number.
        ASSERT_EQ(out["Records"].size(), source["Records"].size());
        for (size_t i = 0; i < source["Records"].size(); ++i) {
            if (!source["Records"][i].contains("File")) continue;
            // The inspector may choose its own file names, so each side is read through the name
            // in its own manifest and only the contents are compared.
            EXPECT_EQ(ts::ReadHostFile(At(name + "/" + out["Records"][i]["File"].get<std::string>())),
                      ts::ReadHostFile(Examples + "/" + source["Records"][i]["File"].get<std::string>()))
                << "record " << i;
        }
    }
}

// A header text of the author's own carries no builder's note, so the inspector finds
// the deflate level from the members themselves: the extraction rebuilds the package at
// any level. Small members that many levels compress alike may come first; a larger one
// that tells the levels apart then overturns the level they suggested.
TEST_F(PackTest, PackageWithTheAuthorsHeaderTextRebuildsAtAnyLevel) {
    // Text that the levels compress differently.
    std::string text;
    // The product is taken before the remainder, giving 0, 919, 838 and so on. Because 7919 shares
    // no factor with 1000, the numbers repeat only after 1000 lines. The text comes to roughly 540
    // KB, enough for the levels to part ways.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the tracer log\n";
    std::filesystem::create_directories(At("files"));
    ts::WriteHostFile(At("files/log.txt"), text);
    // The first round has the large member alone; the second puts four tiny ones before it, so the
    // inspector meets members that say little about the level before one that does.
    for (int tiny : {0, 4}) {
        SCOPED_TRACE(std::to_string(tiny) + " small members first");
        Json manifest = Minimal();
        // This takes the place of the note that the packer otherwise writes here, such as
        // "setwright-pack deflate=9", so the level can no longer be read from the header.
        manifest["Header"]["HeaderText1"] = "Built by hand";
        // Drops the readme record by index and leaves the BeginComponent, so the packed members
        // are exactly those added below.
        manifest["Records"].erase(1);
        for (int i = 0; i < tiny; ++i) {
            const std::string name = "files/tiny" + std::to_string(i) + ".txt";
            ts::WriteHostFile(At(name), "tracer " + std::to_string(i));
            manifest["Records"].push_back({{"Type", "InstallPackedFile"}, {"Name", "t" + std::to_string(i)},
                                           {"Data", "%ROOTDIR%\\T" + std::to_string(i)}, {"File", name}});
        }
        manifest["Records"].push_back({{"Type", "InstallPackedFile"}, {"Name", "readme.txt"},
                                       {"Data", "%ROOTDIR%\\README.TXT"}, {"File", "files/log.txt"}});
        std::map<int, std::string> packages;
        for (int level : {1, 5, 6, 10}) {
            SCOPED_TRACE(level);
            manifest["DeflateLevel"] = level;
            // Level and round both go into the name, for example level5-4, so no run reads a
            // package or an extraction folder that another one left.
            const std::string name = "level" + std::to_string(level) + "-" + std::to_string(tiny);
            ASSERT_EQ(Pack({WriteManifest(name + ".json", manifest), "-o", At(name + ".swi")}).status, 0);
            ts::CommandResult extracted = Inspect({"--extract", At(name), At(name + ".swi")});
            ASSERT_EQ(extracted.status, 0) << extracted.errors;
            Json out = Json::parse(ts::ReadHostFile(At(name + "/manifest.json")));
            EXPECT_EQ(out["Header"]["HeaderText1"], "Built by hand");
            ts::CommandResult repacked = Pack({At(name + "/manifest.json"), "-o", At(name + ".again.swi")});
            ASSERT_EQ(repacked.status, 0) << repacked.errors;
            // Kept by level so that the packages can be compared with each other after the loop.
            packages[level] = ts::ReadHostFile(At(name + ".swi"));
            EXPECT_EQ(ts::ReadHostFile(At(name + ".again.swi")), packages[level]);
        }
        // The levels made different packages, so the default level alone would not do.
        EXPECT_NE(packages[1], packages[5]);
        // Level 6 is only checked for rebuilding; nothing here requires it to differ from its
        // neighbours.
        EXPECT_NE(packages[5], packages[10]);
    }
}

// Checks the inspector's JSON against values worked out here from the example's host files, not
// against numbers the packer reported, so a mistake shared by both tools would still show.
TEST_F(PackTest, InspectorShowsMembersWithSizeAndCrc) {
    ASSERT_EQ(Pack({Examples + "/extrakit.json", "-o", At("x.swi")}).status, 0);
    ts::CommandResult shown = Inspect({"--json", At("x.swi")});
    ASSERT_EQ(shown.status, 0) << shown.errors;
    Json j = Json::parse(shown.output);
    EXPECT_EQ(j["Container"]["Verdict"], "sound");
    EXPECT_EQ(j["Header"]["PackageName"], "TRVIEW24");
    EXPECT_EQ(j["Components"][0]["Name"], "Main");
    EXPECT_EQ(j["Components"][0]["LocationValue"], "RootDir");
    Json source = Json::parse(ts::ReadHostFile(Examples + "/extrakit.json"));
    int members = 0;
    for (size_t i = 0; i < source["Records"].size(); ++i) {
        const Json& s = source["Records"][i];
        const Json& r = j["Records"][i];
        EXPECT_EQ(r["Type"], s["Type"]);
        if (!s.contains("File")) continue;
        ++members;
        std::string content = ts::ReadHostFile(Examples + "/" + s["File"].get<std::string>());
        EXPECT_EQ(r["Packed"]["Size"], content.size());
        // The JSON holds the checksum as text, so it is formatted the same way: lower case and
        // padded to eight digits. With the prefix and the terminating NUL that takes 11 of the 16
        // bytes.
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08x", Crc(content));
        EXPECT_EQ(r["Packed"]["Crc32"], crc);
        EXPECT_EQ(r["NewSize"], content.size());
    }
    // Ties the loop to the example's content: had the File test matched nothing, the checks above
    // would have been skipped silently. Adding or removing a packed file in extrakit.json means
    // changing this number.
    EXPECT_EQ(members, 5);
    ts::CommandResult text = Inspect({At("x.swi")});
    EXPECT_EQ(text.status, 0);
    // The text listing names records by index, so the position of the first ExtractTempFile is
    // looked up in the source manifest instead of being fixed here. The example has to contain
    // such a record.
    size_t staged = 0;
    while (source["Records"][staged]["Type"] != "ExtractTempFile") ++staged;
    EXPECT_NE(text.output.find("#" + std::to_string(staged) + " ExtractTempFile (0xF1)"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Verdict: sound"), std::string::npos);
}

// Packs the same file twice: first with no size, time or attributes in the manifest, so the packer
// takes them from the host file, then with all three given and different from the host's.
TEST_F(PackTest, SizeTimeAndAttributesComeFromTheFileUnlessGiven) {
    Json m = Minimal();
    std::string manifest = WriteManifest("m.json", m);
    struct utimbuf t = {1700000000, 1700000000};  // 2023-11-14T22:13:20Z
    // The date and mode can only be set now, because WriteManifest is what puts the copy of
    // readme.txt in the work folder.
    ASSERT_EQ(utime(At("files/readme.txt").c_str(), &t), 0);
    chmod(At("files/readme.txt").c_str(), 0444);
    ASSERT_EQ(Pack({manifest, "-o", At("m.swi")}).status, 0);
    Json r = Json::parse(Inspect({"--json", At("m.swi")}).output)["Records"][1];
    EXPECT_EQ(r["NewSize"], ts::ReadHostFile(At("files/readme.txt")).size());
    EXPECT_EQ(r["FileTime"], "2023-11-14T22:13:20Z");
    // Only the read-only bit is compared, since the packer may set other attribute bits as well.
    // Mode 0444 has no write permission, which is what should turn this bit on.
    EXPECT_EQ(r["Attributes"].get<uint32_t>() & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);

    // Deliberately not the real length of readme.txt: a size in the manifest is stored as given
    // and not corrected to the file.
    m["Records"][1]["NewSize"] = 5;
    // The half second comes back as .5000000, seven digits, because Windows file times count in
    // steps of 100 nanoseconds.
    m["Records"][1]["FileTime"] = "2001-02-03T04:05:06.5Z";
    m["Records"][1]["Attributes"] = 0x21;
    // The second write keeps the existing readme.txt with its date and mode, so the values read
    // back below can only have come from the manifest.
    manifest = WriteManifest("m.json", m);
    ASSERT_EQ(Pack({manifest, "-o", At("m.swi")}).status, 0);
    r = Json::parse(Inspect({"--json", At("m.swi")}).output)["Records"][1];
    EXPECT_EQ(r["NewSize"], 5);
    EXPECT_EQ(r["FileTime"], "2001-02-03T04:05:06.5000000Z");
    EXPECT_EQ(r["Attributes"], 0x21);
}

TEST_F(PackTest, ManifestErrorsNameRecordAndFieldAndLeaveNothing) {
    // One broken manifest: a label for the trace, the edit that breaks a fresh minimal manifest,
    // and a text that must occur somewhere in the error output. As the match is by substring, some
    // entries give only the start of the message.
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* message;
    };
    // Each case makes one thing wrong, so the message it gets can only be about that. The NUL case
    // has to use the hex form: 610062 stands for the bytes 61 00 62, a NUL between two letters.
    const Case cases[] = {
        {"unknown record type", [](Json& m) { m["Records"][1]["Type"] = "InstallEverything"; },
         "record 1: field \"Type\": unknown record type"},
        {"a memory-only type", [](Json& m) { m["Records"][1] = Json{{"Type", "CopyUninstaller"}}; },
         "record 1 (CopyUninstaller): field \"Type\": this record type exists only in memory"},
        {"a field the format does not store",
         [](Json& m) {
             // The format version belongs to the case, because which fields a record stores
             // depends on it; the message names the format for that reason.
             m["FormatVersion"] = "2.0.4";
             m["Records"][1] = Json{{"Type", "AbortInstall"}, {"ValueSize", 3}};
         },
         "record 1 (AbortInstall): field \"ValueSize\": not stored by a AbortInstall record at format 2.0.4"},
        {"an unknown field", [](Json& m) { m["Records"][0]["Colour"] = "red"; },
         "record 0 (BeginComponent): field \"Colour\""},
        {"a text too long for format 1.x",
         [](Json& m) {
             // At this format a text may have 255 bytes, so 300 are refused; the next case needs
             // 3600 bytes to be refused at the default format.
             m["FormatVersion"] = "1.2.0";
             m["Records"][0]["Text"] = std::string(300, 'x');
         },
         "record 0 (BeginComponent): field \"Text\": format 1.2.0 stores texts of at most 255 bytes"},
        {"a text length without a code",
         [](Json& m) { m["Records"][0]["Text"] = std::string(3600, 'x'); },
         "record 0 (BeginComponent): field \"Text\": a text of 3600 bytes cannot be stored"},
        {"a variable slot above 9",
         [](Json& m) { m["Records"][1] = Json{{"Type", "SetVariable"}, {"ValueType", 10}, {"Text", "x"}}; },
         "record 1 (SetVariable): field \"ValueType\": the variable slot must be 0 to 9"},
        {"a text-entry slot above 9",
         [](Json& m) { m["Records"][1] = Json{{"Type", "AskUser"}, {"Param", 255}, {"ValueType", 0x1A}}; },
         "record 1 (AskUser): field \"ValueType\": the answer slot"},
        {"a packed record without its file", [](Json& m) { m["Records"][1].erase("File"); },
         "record 1 (InstallPackedFile): field \"File\": a InstallPackedFile record needs the host file"},
        {"a missing file", [](Json& m) { m["Records"][1]["File"] = "files/none.txt"; },
         "record 1 (InstallPackedFile): field \"File\": no such file"},
        {"conflicting location templates",
         [](Json& m) {
             // One template alone is fine. The error is reported at the second record, with the
             // number and name of the first, so both ends of the conflict can be found.
             m["Records"][1] = Json{{"Type", "SetComponentLocation"}, {"Name", "A"}};
             m["Records"].push_back(Json{{"Type", "SetComponentLocation"}, {"Name", "B"}});
         },
         "record 2 (SetComponentLocation): field \"Name\": the location template \"B\" conflicts with \"A\" of record 1"},
        {"a component record before any component",
         [](Json& m) { m["Records"][0] = Json{{"Type", "SetComponentName"}, {"Text", "Main"}}; },
         "record 0 (SetComponentName): comes before the first BeginComponent"},
        {"registry data too long for format 2.1.4",
         [](Json& m) {
             // 256 bytes is exactly one more than this format can store, so the case sits on the
             // boundary.
             m["FormatVersion"] = "2.1.4";
             m["Records"][1] = Json{{"Type", "SetRegistryValue"}, {"ValueType", 3}, {"Data", std::string(256, 'd')}};
         },
         "record 1 (SetRegistryValue): field \"Data\": format 2.1.4 stores registry data of at most 255 bytes"},
        {"registry data and size that disagree",
         [](Json& m) {
             // The text has 3 bytes while the declared size is 9; the packer has to refuse this
             // and not choose one of the two.
             m["Records"][1] = Json{{"Type", "SetRegistryValue"}, {"ValueSize", 9}, {"Data", "abc"}};
         },
         "record 1 (SetRegistryValue): field \"Data\": holds 3 bytes but ValueSize says 9"},
        {"too many extra texts",
         [](Json& m) { m["Records"][1] = Json{{"Type", "CreateShortcut"}, {"Extra", {"a", "b", "c"}}}; },
         "record 1 (CreateShortcut): field \"Extra\": a CreateShortcut record stores 2 extra texts"},
        {"a text with a NUL", [](Json& m) { m["Records"][0]["Text"] = Json{{"hex", "610062"}}; },
         "record 0 (BeginComponent): field \"Text\": a text cannot hold a NUL byte"},
        {"a phase below 0x20", [](Json& m) { m["Records"][0]["Phase"] = 5; },
         "record 0 (BeginComponent): field \"Phase\""},
        // Times whose fields have signs, blanks or values out of range.
        {"a time with a negative hour", [](Json& m) { m["Records"][1]["FileTime"] = "2026-11-28T-9:30:00Z"; },
         "record 1 (InstallPackedFile): field \"FileTime\": expected a time"},
        {"a time with a negative second", [](Json& m) { m["Records"][1]["FileTime"] = "1601-01-01T00:00:-1Z"; },
         "record 1 (InstallPackedFile): field \"FileTime\": expected a time"},
        {"a time with a blank", [](Json& m) { m["Records"][1]["FileTime"] = "2026-11-28T 9:30:00Z"; },
         "record 1 (InstallPackedFile): field \"FileTime\": expected a time"},
        {"a time with a plus sign", [](Json& m) { m["Records"][1]["FileTime"] = "2026-+1-28T09:30:00Z"; },
         "record 1 (InstallPackedFile): field \"FileTime\": expected a time"},
        {"a time with minute 60", [](Json& m) { m["Records"][1]["FileTime"] = "2026-11-28T09:60:00Z"; },
         "record 1 (InstallPackedFile): field \"FileTime\": expected a time"},
        {"format 3.0.3", [](Json& m) { m["FormatVersion"] = "3.0.3"; }, "field \"FormatVersion\": formats 1.0.0 to 3.0.2"},
        {"stored packed files", [](Json& m) { m["DeflateLevel"] = 0; }, "always deflated"},
        {"no records", [](Json& m) { m["Records"] = Json::array(); }, "a package needs a non-empty array of records"},
        {"no package name", [](Json& m) { m["Header"].erase("PackageName"); }, "Header: field \"PackageName\" is required"},
        {"a header field the format does not store",
         [](Json& m) {
             m["FormatVersion"] = "2.1.9";
             m["Header"]["ProductUninstallKey"] = "x";
         },
         "Header: field \"ProductUninstallKey\": not stored at format 2.1.9"},
        {"too many table entries for format 3.0.0",
         [](Json& m) {
             // Nine entries, one more than this format's table of eight.
             m["FormatVersion"] = "3.0.0";
             m["Header"]["ExemptPackagesA"] = Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
         },
         "Header: field \"ExemptPackagesA\": format 3.0.0 stores 8 entries"},
    };
    // An earlier package at the output path stays as it was.
    ts::WriteHostFile(At("out.swi"), "previous");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an unbroken manifest, so edits do not pile up.
        Json m = Minimal();
        c.change(m);
        // Each case overwrites the same bad.json, which keeps the folder listing at the end of the
        // test independent of the number of cases.
        std::string manifest = WriteManifest("bad.json", m);
        ts::CommandResult r = Pack({manifest, "-o", At("out.swi")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        // The previous content must survive each failure, so the packer may not empty or replace
        // the output file before it knows the manifest is good.
        EXPECT_EQ(ts::ReadHostFile(At("out.swi")), "previous");
    }
    // JSON that does not parse, and numbers that overflow: one line each, status 1.
    for (const std::string& text : {std::string("{\"Header\": "), Minimal().dump().replace(1, 0, "\"DeflateLevel\": 1e400, "),
                                    Minimal().dump().replace(1, 0, "\"CodePage\": -1e400, ")}) {
        // The two edited texts get a field inserted right after the opening brace, as in
        // {"DeflateLevel": 1e400, ... They are well formed, but 1e400 does not fit a double, which
        // the JSON library reports as a range error and not as a syntax error. The packer has to
        // catch both kinds and word them alike.
        ts::WriteHostFile(At("bad.json"), text);
        ts::CommandResult r = Pack({At("bad.json"), "-o", At("out.swi")});
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.errors.find("not valid JSON"), std::string::npos) << r.errors;
        // The first newline must also be the last character, which proves that there is exactly
        // one line and that it is terminated.
        EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << r.errors;
    }
    // With no output path the command line itself is wrong, which gives status 2 and not 1. The
    // file named here still holds bad JSON, so the arguments are judged before the manifest.
    EXPECT_EQ(Pack({At("bad.json")}).status, 2);
    // Nothing but the inputs and the untouched output is left in the folder.
    EXPECT_EQ(FilesIn(work.path()), (std::vector<std::string>{"bad.json", "files", "out.swi"}));
}

// Runs the installer's own loader and extractor inside the test process on a package the packer
// made. The two sides share only the file format, so this catches a packer and an inspector that
// agree with each other but not with the installer.
TEST_F(PackTest, PackedExampleLoadsAndItsMembersExtract) {
    ASSERT_EQ(Pack({Examples + "/extrakit.json", "-o", At("x.swi")}).status, 0);
    ts::TempMachine machine;
    // The installer's file functions take Windows paths, so the host path of the package is
    // converted first.
    std::string path = HostToWindowsPath(At("x.swi"));
    // These globals belong to the installer code and outlive a test, so they are set to a known
    // state before loading. A base of 0 means that the package starts at the first byte of the
    // file.
    DescriptionBase = 0;
    DescriptionFileName[0] = 0;
    UninstallMode = 0;
    // The running program, which the uninstaller copy record names.
    ts::WriteHostFile(machine.host("drive_c/SETUP.EXE"), "program");
    std::strcpy(ModulePath, "C:\\SETUP.EXE");
    StubSize = 0;
    // The handle goes into the global because ExtractFromDescription below takes no handle of its
    // own and reads through this one.
    OpenDescriptionHandle = OpenBufferedFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ActionRecord* first = LoadDescription(OpenDescriptionHandle, nullptr, 'I');
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Header->PackageName, "TRVIEW24");
    // This is the note the packer leaves when the manifest gives no header text of its own; it
    // records the deflate level.
    EXPECT_STREQ(first->Header->HeaderText1, "setwright-pack deflate=9");
    int count = 0, extracted = 0;
    // Walks the whole linked list and counts every record, while only the ExtractTempFile records
    // are unpacked.
    for (ActionRecord* r = first; r; r = r->Next, ++count) {
        if (r->Type != ExtractTempFile) continue;
        EXPECT_EQ(r->ValueSize, 2u);
        EXPECT_EQ(r->Attributes, 32u);
        EXPECT_EQ(r->Resolved, '-');
        // The record's offset counts from the start of the package, so the base is added to get a
        // file position. A result of 1 means the member was unpacked.
        ASSERT_EQ(ExtractFromDescription(DescriptionBase + r->DataOffset, r->DataLength, r->FileTime[0], r->FileTime[1],
                                         r->Attributes, "C:\\TRACEVW.DLL", r->StoredLevel, true),
                  1);
        EXPECT_EQ(ts::ReadHostFile(machine.host("drive_c/TRACEVW.DLL")), ts::ReadHostFile(Examples + "/files/traceview.dll"));
        ++extracted;
    }
    // The loaded list must be as long as the source manifest, so the loader neither drops a record
    // nor keeps the end marker as one.
    EXPECT_EQ(count, static_cast<int>(Json::parse(ts::ReadHostFile(Examples + "/extrakit.json"))["Records"].size()));
    EXPECT_EQ(extracted, 1);
    CloseBufferedFile(OpenDescriptionHandle);
    // The handle is closed now, so the global must not go on naming it for a later test.
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    // The header is reached through the first record, so its pointer has to be saved before the
    // list is freed; it is then released by a call of its own.
    PackageHeader* header = first->Header;
    FreeRecordList(first);
    FreePackageHeader(header);
}

// Follows a self-installing program from end to end: the bare stub reports no package, the packed
// copy finds its own, the inspector finds the same base, and a program rebuilt from the extraction
// is identical. Last, the probe is called directly on a file that is one byte too short.
TEST_F(PackTest, SelfInstallingProgramIsFoundByTheProbe) {
    if (!ts::FitsAsPackageStub(Stub)) GTEST_SKIP() << "the stub program of this build is 16 MiB or more";
    ts::TempMachine machine;
    // Shows what the stub prints when its slot is unfilled: size 0 and exit status 3. The later
    // run is judged against this.
    ts::CommandResult plain = ts::RunProgram(Stub, {}, machine.prefix());
    EXPECT_EQ(plain.status, 3);
    EXPECT_EQ(plain.output, "stub 0\nno package\n");

    const std::string program = At("TraceViewer.exe");
    ts::CommandResult packed = Pack({Examples + "/extrakit.json", "-o", program, "--self-installing", "--stub", Stub});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    const std::string stub = ts::ReadHostFile(Stub);
    const std::string bytes = ts::ReadHostFile(program);
    // Rounds the stub size up to the next multiple of 512, where the package starts. A stub of
    // 1000 bytes gives 1511 before masking and 1024 after; one of exactly 1024 bytes stays at
    // 1024.
    const uint32_t base = (static_cast<uint32_t>(stub.size()) + 511) & ~511u;
    // Guards the comparison below, which needs the file to reach past the base, and rules out a
    // program with no package content behind its first 512 bytes.
    ASSERT_GT(bytes.size(), base + 512);
    EXPECT_EQ(bytes.compare(base, 18, "Quillfen Setwright"), 0);
    // The slot is the only difference in the program part.
    const char tag[] = {SETWRIGHT_PATCH_SLOT_TAG_BYTES};
    // The tag is an array of bytes with no terminating NUL, so its length is passed explicitly.
    size_t slot = stub.find(std::string(tag, sizeof tag));
    ASSERT_NE(slot, std::string::npos);
    EXPECT_EQ(bytes.substr(0, slot + PatchSlotTagSize), stub.substr(0, slot + PatchSlotTagSize));
    // Behind the tag stands the stub size in decimal with a leading 0, so 1000 would read 01000.
    // The comparison stops at a NUL, so it also proves that the packer ended the text inside the
    // slot.
    EXPECT_STREQ(bytes.c_str() + slot + PatchSlotTagSize, ("0" + std::to_string(stub.size())).c_str());
    // Compares what follows the slot up to the end of the stub; the length leaves out the padding
    // and the package that come after it in the packed program.
    EXPECT_EQ(bytes.substr(slot + PatchSlotSize, stub.size() - slot - PatchSlotSize), stub.substr(slot + PatchSlotSize));

    ts::CommandResult run = ts::RunProgram(program, {}, machine.prefix());
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    // The program reports the stub size it read from its slot, the base it worked out, and what it
    // loaded from there, so each number can be checked against one computed here.
    EXPECT_EQ(run.output, "stub " + std::to_string(stub.size()) + "\nbase " + std::to_string(base) +
                              " package TRVIEW24 records " + std::to_string(Json::parse(ts::ReadHostFile(Examples + "/extrakit.json"))["Records"].size()) + " uninstaller " + std::to_string(stub.size()) + "\n");

    // The inspector finds it the same way, and the extraction rebuilds the same program.
    ts::CommandResult shown = Inspect({"--json", program});
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(Json::parse(shown.output)["Container"]["Base"], base);
    ASSERT_EQ(Inspect({"--extract", At("out"), program}).status, 0);
    // The stub is named again on the command line, and the rebuilt program must equal the first
    // one in its slot, padding and package alike.
    ASSERT_EQ(Pack({At("out/manifest.json"), "-o", At("again.exe"), "--self-installing", "--stub", Stub}).status, 0);
    EXPECT_EQ(ts::ReadHostFile(At("again.exe")), bytes);

    // One byte short of the stub size plus 512: the probe finds no package.
    SetMachinePrefix(machine.prefix());
    ts::WriteHostFile(At("cut.exe"), bytes.substr(0, stub.size() + 511));
    std::snprintf(ModulePath, sizeof ModulePath, "%s", HostToWindowsPath(At("cut.exe")).c_str());
    // The test process is not the packed program, so the stub size that the program would take
    // from its slot is set by hand.
    StubSize = static_cast<DWORD>(stub.size());
    EXPECT_FALSE(ProbeEmbeddedPackage());
    std::snprintf(ModulePath, sizeof ModulePath, "%s", HostToWindowsPath(program).c_str());
    // Cleared so that the value checked below must come from the probe that succeeds.
    DescriptionBase = 0;
    EXPECT_TRUE(ProbeEmbeddedPackage());
    EXPECT_EQ(DescriptionBase, base);
    // Puts the globals back, as later tests in this process use the same ones.
    DescriptionBase = 0;
    StubSize = 0;
}

TEST_F(PackTest, StubWithoutOneSlotIsRefused) {
    const char tag[] = {SETWRIGHT_PATCH_SLOT_TAG_BYTES};
    // A slot as the packer looks for it: the tag followed by filler characters. The cases below
    // place none or two of them in otherwise meaningless content.
    const std::string slot = std::string(tag, sizeof tag) + std::string(12, '-');
    const struct {
        const char* what;
        std::string content;
        const char* message;
    } cases[] = {{"no slot", std::string(4000, 'x'), "no patch slot found"},
                 {"two slots", "a" + slot + "b" + slot + "c", "occurs more than once"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts::WriteHostFile(At("stub.exe"), c.content);
        ts::CommandResult r = Pack({Examples + "/extrakit.json", "-o", At("o.exe"), "--self-installing", "--stub", At("stub.exe")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        // A refused stub must not leave a partly written program at the output path.
        EXPECT_FALSE(ts::HostFileExists(At("o.exe")));
    }
}

TEST_F(PackTest, InspectorVerdictsOnDamagedFiles) {
    ASSERT_EQ(Pack({Examples + "/extrakit.json", "-o", At("x.swi")}).status, 0);
    const std::string good = ts::ReadHostFile(At("x.swi"));
    struct Case {
        const char* what;
        std::string content;
        const char* message;
    };
    std::string flipped = good;
    // Changes one bit ten bytes before the end. The length stays right, so only the checksum can
    // tell, which separates this case from the cut file.
    flipped[good.size() - 10] ^= 0x04;
    // The cut file loses 100 bytes of payload and is reported by its length, not its checksum.
    // Keeping 0xF9 bytes leaves only the first byte of the length field at 0xF8, so the container
    // header itself is incomplete.
    const Case cases[] = {
        {"a flipped byte", flipped, "the CRC-32 of the payload does not match"},
        {"a cut file", good.substr(0, good.size() - 100), "the payload is"},
        {"a text file", "hello, world\n", "neither a description file nor a program"},
        {"a cut container header", good.substr(0, 0xF9), "the container header is cut off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ts::WriteHostFile(At("d.swi"), c.content);
        for (bool json : {false, true}) {
            ts::CommandResult r = Inspect(json ? std::vector<std::string>{"--json", At("d.swi")}
                                           : std::vector<std::string>{At("d.swi")});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
            // Nothing may reach the normal output for these files, in either form, so a program
            // reading the JSON never gets half a document.
            EXPECT_EQ(r.output, "");
        }
    }
}

// Members compressed on several threads are written in record order as one thread writes
// them: the same package byte for byte, at every level, for sizes around the chunk size.
TEST_F(PackTest, ThreadCountsMakeTheSamePackage) {
    std::filesystem::create_directories(At("files"));
    Json manifest = Minimal();
    // Json::array is needed around the single record: a plain braced list of name and value pairs
    // would become one object and not an array holding one.
    manifest["Records"] = Json::array({{{"Type", "BeginComponent"}, {"Text", "Main"}}});
    // A fixed start value gives the same contents on each run. The arithmetic is unsigned and
    // wraps around as intended.
    uint32_t seed = 12345;
    const size_t sizes[] = {0, 1, 100, 32767, 32768, 32769, 65536 * 3 + 5, 700000};
    for (size_t i = 0; i < 24; ++i) {
        // The 24 files go through the eight sizes three times. Eight is even, so a size keeps its
        // kind of content throughout: 0, 100, 32768 and 196613 bytes hold the repeated line, while
        // 1, 32767, 32769 and 700000 hold the noise.
        const size_t size = sizes[i % (sizeof sizes / sizeof *sizes)];
        std::string content(size, '\0');
        for (size_t k = 0; k < size; ++k) {
            seed = seed * 1103515245u + 12345u;
            // Half the files compress well, half hardly.
            content[k] = static_cast<char>(i % 2 ? (seed >> 16) : "tracer log line\n"[k % 16]);
        }
        const std::string name = "files/f" + std::to_string(i) + ".bin";
        ts::WriteHostFile(At(name), content);
        manifest["Records"].push_back({{"Type", "InstallPackedFile"}, {"Name", "f" + std::to_string(i)},
                                       {"Data", "%ROOTDIR%\\F" + std::to_string(i)}, {"File", name}});
    }
    for (int level : {1, 6, 9, 10}) {
        SCOPED_TRACE(level);
        manifest["DeflateLevel"] = level;
        const std::string m = WriteManifest("t.json", manifest);
        // The package made by a single thread is the reference for the other thread counts at this
        // level.
        ASSERT_EQ(Pack({m, "-o", At("one.swi"), "--threads", "1"}).status, 0);
        const std::string one = ts::ReadHostFile(At("one.swi"));
        for (const char* threads : {"2", "8"}) {
            ts::CommandResult r = Pack({m, "-o", At("many.swi"), "--threads", threads});
            ASSERT_EQ(r.status, 0) << r.errors;
            // Compares to a bool on purpose: a mismatch then prints the thread count and not two
            // large binary packages.
            EXPECT_EQ(ts::ReadHostFile(At("many.swi")) == one, true) << threads << " threads";
        }
    }
    // A file that goes missing fails the same way on any thread count, leaving nothing.
    manifest["Records"][5]["File"] = "files/missing.bin";
    // Record 0 is the BeginComponent, so record 5 is the file f4. It has intact members on both
    // sides, so several threads may already be at work when the missing file is found.
    const std::string m = WriteManifest("t.json", manifest);
    for (const char* threads : {"1", "8"}) {
        ts::CommandResult r = Pack({m, "-o", At("gone.swi"), "--threads", threads});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("record 5 (InstallPackedFile): field \"File\": no such file"), std::string::npos)
            << r.errors;
        EXPECT_FALSE(ts::HostFileExists(At("gone.swi")));
    }
}

namespace {

// The peak resident size in KiB of one run of a built program (output discarded).
long PeakOfRun(const std::vector<std::string>& args) {
    const std::string exe = std::string(SETWRIGHT_BIN) + "/" + args[0];
    // A child of its own is started here so that wait4 can report the memory of exactly this run,
    // where getrusage would give the largest of all children so far.
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        // The pointers refer to strings owned by args and exe, which live until execv replaces the
        // process. The first entry becomes the full path, and execv requires the closing null
        // pointer.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv[0] = const_cast<char*>(exe.c_str());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers and buffers
        // copied from the test process, and 127 makes the check in the parent fail.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    // The failure text uses args[1], so callers pass at least one argument after the program name.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
    // Linux gives this value in KiB, which is what the callers' limits assume.
    return usage.ru_maxrss;
}

}  // namespace

// Listing and extracting hold one record and one member at a time: their peak memory does
// not grow with the number of packed files.
TEST_F(PackTest, InspectorMemoryIsFlatInTheNumberOfMembers) {
    std::map<int, std::map<std::string, long>> peaks;
    std::filesystem::create_directories(At("files"));
    // With its number appended, each file has 1025 to 1029 bytes and differs from the others.
    const std::string content(1024, 'x');
    for (int count : {500, 16000}) {
        Json manifest = Minimal();
        manifest["Records"] = Json::array({{{"Type", "BeginComponent"}, {"Text", "Main"}}});
        for (int i = 0; i < count; ++i) {
            const std::string name = "files/m" + std::to_string(i) + ".txt";
            // The second round reuses the 500 files of the first and writes only the rest.
            if (!ts::HostFileExists(At(name))) ts::WriteHostFile(At(name), content + std::to_string(i));
            manifest["Records"].push_back({{"Type", "InstallPackedFile"}, {"Name", "m" + std::to_string(i)},
                                           {"Data", "%ROOTDIR%\\M" + std::to_string(i)}, {"File", name}});
        }
        const std::string package = At("m" + std::to_string(count) + ".swi");
        ASSERT_EQ(Pack({WriteManifest("m.json", manifest), "-o", package}).status, 0);
        peaks[count]["listing"] = PeakOfRun({"setwright-inspect", package});
        peaks[count]["json"] = PeakOfRun({"setwright-inspect", "--json", package});
        peaks[count]["extract"] = PeakOfRun({"setwright-inspect", "--extract", At("out" + std::to_string(count)), package});
    }
    // The allowance is 6 MiB for 15500 more members, about 400 bytes each. Keeping every member's
    // content of just over 1 KiB in memory would take some 15 MiB and fail, while small growth
    // from the allocator passes.
    for (const char* what : {"listing", "json", "extract"})
        EXPECT_LT(peaks[16000][what], peaks[500][what] + 6 * 1024)
            << what << ": " << peaks[500][what] << " KiB for 500 members, " << peaks[16000][what] << " for 16000";
}

// The container's payload CRC, after a test changed stored bytes on purpose.
void Reseal(std::string& package) {
    // The payload starts at 0x100, so the package must be at least that long. Its length and
    // checksum are stored at 0xF8 and 0xFC with the highest byte first: a length of 0x1234 becomes
    // 00 00 12 34.
    const uint32_t length = uint32_t(package.size() - 0x100);
    const uint32_t crc = Crc(package.substr(0x100));
    for (int i = 0; i < 4; ++i) {
        package[0xF8 + i] = static_cast<char>(length >> (24 - 8 * i));
        package[0xFC + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
}

// The installer never interprets bytes 0 to 0xF7, so neither does the inspector.
TEST_F(PackTest, InspectorReadsAPackageWhoseTextHeaderAnotherBuilderWrote) {
    ASSERT_EQ(Pack({WriteManifest("m.json", Minimal()), "-o", At("p.swi")}).status, 0);
    std::string package = ts::ReadHostFile(At("p.swi"));
    const std::string foreign = "Other Package Maker 2.1\r\nmade by hand\r\n\x1a";
    // Clears the text area and puts the foreign text at its start, but leaves the length and
    // checksum from 0xF8 on alone. The checksum covers only the bytes from 0x100, so it still
    // matches and needs no resealing.
    std::fill(package.begin(), package.begin() + 0xF8, '\0');
    std::copy(foreign.begin(), foreign.end(), package.begin());
    ts::WriteHostFile(At("foreign.swi"), package);
    for (bool json : {false, true}) {
        ts::CommandResult r = Inspect(json ? std::vector<std::string>{"--json", At("foreign.swi")}
                                           : std::vector<std::string>{At("foreign.swi")});
        EXPECT_EQ(r.status, 0) << r.errors;
        if (json) EXPECT_EQ(Json::parse(r.output)["Container"]["Verdict"], "sound");
        else EXPECT_NE(r.output.find("Verdict: sound"), std::string::npos) << r.output;
    }
    // A file of other content is still refused as neither.
    package[0x200] ^= 1;
    // Not resealed, so the checksum no longer matches. Under the builder's own header text such a
    // change is reported as a checksum error; here nothing else marks the file as a package, so it
    // is refused as an unknown file.
    ts::WriteHostFile(At("foreign.swi"), package);
    ts::CommandResult r = Inspect({At("foreign.swi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("neither a description file nor a program"), std::string::npos) << r.errors;
}

// A filler byte that does not decode to 0 is named as what it is, wherever it falls.
TEST_F(PackTest, InspectorNamesAFillerByteThatIsNotZero) {
    // The long text makes the package header run past offset 511; the second manifest does the
    // same for record 1 and offset 1535. These are 512 - 1 and 3 * 512 - 1, the last bytes of
    // their 512-byte blocks. Shortening a text could move its end before the filler byte.
    Json inHeader = Minimal();
    inHeader["Header"]["PackageDescription"] = std::string(900, 'd');
    Json inRecord = Json::parse(R"({
      "Header": {"PackageName": "P", "ProductName": "Tracer", "ProductVersion": "5.1"},
      "Records": [{"Type": "BeginComponent", "Text": "Main"}]})");
    inRecord["Records"].push_back({{"Type", "SetStatusText"}, {"Data", std::string(3000, 's')}});
    struct Case {
        const char* what;
        Json manifest;
        size_t filler;
        const char* where;
    };
    const Case cases[] = {
        {"in the package header", inHeader, 511, "(in the package header)"},
        {"in a record", inRecord, 1535, "(in record 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Pack({WriteManifest("f.json", c.manifest), "-o", At("f.swi")}).status, 0);
        std::string package = ts::ReadHostFile(At("f.swi"));
        // The untouched package must pass first, so the refusal below can only come from the
        // changed byte.
        ASSERT_EQ(Inspect({At("f.swi")}).status, 0);
        package[c.filler] = static_cast<char>(package[c.filler] + 1);
        // Without a new checksum the inspector would stop at the container and never reach the
        // filler byte.
        Reseal(package);
        ts::WriteHostFile(At("f.swi"), package);
        ts::CommandResult r = Inspect({At("f.swi")});
        EXPECT_EQ(r.status, 1);
        const std::string expected = "the filler byte at offset " + std::to_string(c.filler) +
                                     " of the description stream is not 0 " + c.where;
        EXPECT_NE(r.errors.find(expected), std::string::npos) << r.errors;
        // The message must name the filler byte itself and not call the stream broken off.
        EXPECT_EQ(r.errors.find("breaks off"), std::string::npos) << r.errors;
    }
}

// Files the builder never writes, made with the description writers of the installer.
class InspectRefusalTest : public PackTest {
protected:
    ts::TempMachine machine;
    void SetUp() override { SetMachinePrefix(machine.prefix()); }
    // A package of format version with the given records (type byte first).
    std::string Write(const std::string& name, DWORD version, char kind,
                      const std::function<void(BufferedFile*)>& records) {
        // The same file under two names: the writer opens it as C:\name, and the host path is
        // returned for the inspector, which runs as a separate program.
        const std::string host = machine.host("drive_c/" + name);
        BufferedFile* f = OpenBufferedFile(("C:\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
        // A fatal ASSERT can only be used in a function returning void, so a failed open is
        // recorded here with EXPECT.
        EXPECT_NE(f, INVALID_BUFFERED_FILE);
        DescriptionBase = 0;
        PackageHeader h{};
        h.PackageName = const_cast<char*>("P");
        h.ProductName = const_cast<char*>("Tracer");
        h.BackupCompression = '9';
        WriteDescriptionStartFor(f, kind, kind == 'U' ? UninstallationKindText : InstallationKindText, version);
        // The start of the file carries the version as asked, even one that is too new, but the
        // header fields can only be laid out for a known format. So 0x30003 is written with the
        // layout of the newest one.
        WritePackageHeaderFor(f, &h, version > NewestFormatVersion ? NewestFormatVersion : version);
        records(f);
        // A type byte of 0 ends the record list. The callback writes only records, unless it ends
        // the list itself in order to place content behind it.
        WriteDescriptionByte(f, 0);
        // Sealing comes after the last byte is written, and the file is closed before its path is
        // returned, so the inspector sees a finished package.
        EXPECT_EQ(SealDescription(f), 1);
        CloseBufferedFile(f);
        return host;
    }
};

TEST_F(InspectRefusalTest, RefusedAndDamagedContentsGetTheirVerdicts) {
    // Writes one ordinary record, so in the case of the unknown version the version is the only
    // thing wrong.
    auto deleteFile = [](BufferedFile* f) {
        ActionRecord r{};
        r.Type = DeleteFile;
        r.Phase = 'N';
        r.Resolved = 'R';
        r.Data = const_cast<char*>("C:\\A.TXT");
        WriteRecordFields(f, &r, NewestFormatVersion);
    };
    struct Case {
        const char* what;
        DWORD version;
        std::function<void(BufferedFile*)> records;
        const char* message;
        bool shown;  // the text form is still printed
    };
    const Case cases[] = {
        {"format 3.0.3", 0x30003, deleteFile, "format 3.0.3 is newer than 3.0.2", false},
        {"a code that may not appear", NewestFormatVersion,
         [&](BufferedFile* f) {
             // A good record goes first, which is why the message speaks of record 1. The bad one
             // is written byte by byte, type first.
             deleteFile(f);
             for (BYTE b : {BYTE(0x83), BYTE('N'), BYTE(0), BYTE('R')}) WriteDescriptionByte(f, b);
         },
         "record 1 has the code 0x83, which may not appear in a file", true},
        {"an empty record list", NewestFormatVersion, [](BufferedFile*) {}, "the record list is empty", true},
        {"a packed record pointing past the file", NewestFormatVersion,
         [](BufferedFile* f) {
             // The offset is 1 MiB into a file that holds little more than this record, and no
             // content is written for it.
             ActionRecord r{};
             r.Type = InstallPackedFile;
             r.DataOffset = 0x100000;
             r.DataLength = 50;
             WriteRecordFields(f, &r, NewestFormatVersion);
         },
         "the packed content of record 0 lies outside the file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("r.swi", c.version, 'I', c.records);
        ts::CommandResult r = Inspect({path});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        // Checks both ways: the verdict line must be present when the case says so and absent when
        // the file is refused before anything is listed.
        EXPECT_EQ(r.output.find("Verdict: damaged or refused") != std::string::npos, c.shown) << r.output;
    }
}

TEST_F(InspectRefusalTest, UninstallDataIsShown) {
    // The kind U selects the uninstallation text at the start of the container, which the
    // inspector must show in place of the installation one.
    std::string path = Write("data.swu", NewestFormatVersion, 'U', [](BufferedFile* f) {
        ActionRecord r{};
        r.Type = DeleteFileToBackup;
        r.Phase = 'N';
        r.Scope = 'U';
        r.Resolved = '-';
        r.Data = const_cast<char*>("C:\\TRACER\\README.TXT");
        WriteRecordFields(f, &r, NewestFormatVersion);
    });
    ts::CommandResult r = Inspect({path});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("Container: Uninstallation Description File"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("#0 DeleteFileToBackup (0xBA) Phase N Scope U Resolved -"), std::string::npos);
    EXPECT_NE(r.output.find("Data: C:\\TRACER\\README.TXT"), std::string::npos);
}

}  // namespace

namespace {

// A gzip member of text around a raw deflate body: header bytes given, trailer, then
// after bytes.
std::string Member(const std::string& text, const std::string& header, const std::string& after) {
    z_stream z{};
    // Negative window bits ask zlib for a bare deflate stream with no header or trailer, since
    // this function adds its own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest size the output can take, so the single call with Z_FINISH
    // can complete. The string is cut to the real length afterwards.
    std::string body(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    body.resize(z.total_out);
    deflateEnd(&z);
    std::string trailer(8, '\0');
    // The gzip trailer holds the checksum and then the plain size, lowest byte first, the reverse
    // of the container's own fields. A text of 58 bytes ends in 3A 00 00 00.
    const uint32_t crc = Crc(text), size = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<char>(crc >> (8 * i));
        trailer[4 + i] = static_cast<char>(size >> (8 * i));
    }
    return header + body + trailer + after;
}

}  // namespace

// Members the installer reads (it skips the 10 header bytes unexamined and never reads past
// the trailer) are sound with notes; a member it cannot read is damaged. The installer's
// own extraction decides each case beside the inspector.
TEST_F(InspectRefusalTest, GzipMembersTheInstallerAcceptsAreNotesNotDamage) {
    const std::string text = "a packed file of the tracer, as another builder framed it\n";
    // The length is given because the header contains NUL bytes; a constructor without it would
    // stop after three bytes.
    const std::string plain("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x0b", 10);
    struct Case {
        const char* what;
        std::string member;
        bool sound;
        const char* said;
    };
    // Every case wraps the same text and varies only the framing, so the extracted result can be
    // compared with one string. Header fields are announced by flags in the fourth byte, and 0x08
    // is the one for a name.
    const Case cases[] = {
        {"another signature", Member(text, std::string("ABC\0\0\0\0\0\0\0", 10), ""), true,
         "starts with 41 42 43, not the gzip signature"},
        {"a text flag", Member(text, std::string("\x1f\x8b\x08\x01\0\0\0\0\0\x03", 10), ""), true,
         "has the gzip flags 0x01, which announce no header field"},
        {"bytes after the trailer", Member(text, plain, "SIGNED"), true,
         "has 6 bytes after its gzip trailer, which the installer does not read"},
        {"a name field", Member(text, std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10), ""), false,
         "has optional gzip header fields"},
    };
    // Hides the fixture's At function inside this test. The offset leaves a gap behind the short
    // record list, so that the member does not overwrite it.
    constexpr DWORD At = 0x800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("g.swi", NewestFormatVersion, 'I', [&](BufferedFile* f) {
            ActionRecord r{};
            r.Type = InstallPackedFile;
            r.Phase = 'N';
            r.Resolved = 'R';
            r.Name = const_cast<char*>("a.txt");
            r.Data = const_cast<char*>("C:\\A.TXT");
            r.DataOffset = At;
            // The length covers the whole member including any bytes after its trailer, so those
            // count as part of the packed content.
            r.DataLength = static_cast<DWORD>(c.member.size());
            WriteRecordFields(f, &r, NewestFormatVersion);
            // Ends the record list before jumping ahead. The 0 that Write adds after this callback
            // comes behind the member, outside the declared length.
            WriteDescriptionByte(f, 0);
            SeekDescription(f, At);
            WriteDescriptionBlock(f, c.member.data(), static_cast<DWORD>(c.member.size()));
        });
        ts::CommandResult r = Inspect({path});
        EXPECT_EQ(r.status, c.sound ? 0 : 1) << r.errors;
        // Notes on a sound file and the reason for a damaged one may come out on different
        // streams, so both are searched.
        EXPECT_NE((r.output + r.errors).find(c.said), std::string::npos) << r.output << r.errors;
        if (c.sound) EXPECT_NE(r.output.find("Verdict: sound"), std::string::npos) << r.output;

        // The installer's extraction agrees.
        BufferedFile* f = OpenBufferedFile("C:\\g.swi", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        DescriptionBase = 0;
        // The extraction reads through this global, so it is set just before the call and cleared
        // before the handle is closed.
        OpenDescriptionHandle = f;
        EXPECT_EQ(ExtractFromDescription(At, static_cast<DWORD>(c.member.size()), 0, 0, 0, "C:\\out.txt",
                                         PackageDataLevel, false),
                  c.sound ? 1 : 0);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        CloseBufferedFile(f);
        if (c.sound) EXPECT_EQ(ts::ReadHostFile(machine.host("drive_c/out.txt")), text);
    }
}

// Records that declare large registry data but store none: what is shown, and the memory
// the inspector takes, follow the file's own size, with the declared length beside it.
TEST_F(InspectRefusalTest, DeclaredDataBlocksThatAreNotStoredStayBoundedByTheFile) {
    // The records below are written byte by byte, so the field order they assume is asserted
    // first. If the layout changes, the test fails here and not with a puzzling verdict later.
    BYTE fields[MaxRecordFields];
    ASSERT_EQ(RecordFieldLayout(SetRegistryValue, NewestFormatVersion, fields), 5);
    const BYTE expected[] = {FieldOptions, FieldValueTypeByte, FieldValueSizeU32, FieldName, FieldDataBlock};
    ASSERT_TRUE(std::equal(expected, expected + 5, fields));
    constexpr int Count = 2000;
    std::string path = Write("big.swi", NewestFormatVersion, 'I', [](BufferedFile* f) {
        for (int i = 0; i < Count; ++i) {
            // Four bytes common to records come first, beginning with the type; the last two are
            // the options and value type fields of the layout checked above. The declared size,
            // the name and the data block follow.
            for (BYTE b : {BYTE(SetRegistryValue), BYTE('N'), BYTE(0), BYTE('R'), BYTE(0), BYTE(REG_BINARY)})
                WriteDescriptionByte(f, b);
            WriteDescriptionU32(f, RecordStringCapacity - 1);
            WriteDescriptionString(f, "V");
            // Record 0 stores two bytes and the others none, though each declares 204799. This
            // shows that stored bytes are displayed and the missing ones are not filled in.
            WriteDescriptionString(f, i == 0 ? "ab" : "");
        }
    });
    ASSERT_LT(std::filesystem::file_size(path), 64u * 1024);
    ts::CommandResult r = Inspect({"--json", path});
    EXPECT_EQ(r.status, 0) << r.errors;
    // Filling up each record to its declared length would give 2000 * 204799 bytes, about 410 MB,
    // so this limit fails at once if the output follows the declaration.
    EXPECT_LT(r.output.size(), 2u * 1024 * 1024);
    Json j = Json::parse(r.output);
    ASSERT_EQ(j["Records"].size(), size_t(Count));
    EXPECT_EQ(j["Records"][0]["Data"], "ab");
    EXPECT_EQ(j["Records"][1]["Data"], "");
    EXPECT_EQ(j["Records"][1]["ValueSize"], RecordStringCapacity - 1);
    // The note at index 1 speaks of 0 stored bytes, so it cannot belong to record 0, which stores
    // two.
    EXPECT_NE(j["Container"]["Notes"][1].get<std::string>().find("declares 204799 bytes of registry data and stores 0"),
              std::string::npos);
    // The largest child so far: well below one zero-filled block per record (400 MB).
    struct rusage usage {};
    // Covers all children this process has waited for, so when the whole file runs in one process,
    // the tools started by earlier tests count towards the limit too.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 200L * 1024) << "KiB";
}
