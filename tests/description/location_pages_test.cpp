// Product and component location answered through the frame's pages: the version choice
// among several installed versions, a choice that narrows nothing, and the folder page
// of a prompting component with the record that makes its folder.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "description/location.h"
#include "ui/ui_fixture.h"
#include "winapi/winapi.h"

namespace {

using namespace ui_test;

// A null text reads as empty, so a field that was not set fails a comparison instead of
// constructing a string from null.
std::string Str(const char* t) { return t ? t : ""; }

// Drives the location pages from inside the message loop. Each test registers installed versions,
// queues records and steps, then calls LocateComponents, which runs the steps while its pages
// wait.
class LocationPagesTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
        header->ProductName = DuplicateText("Tracer");
        header->ProductTitle = DuplicateText("Quillfen Tracer");
        header->ProductVersion = DuplicateText("3.0");
        header->VersionMatch = VersionNewer;
        main = FindOrAddComponent(header, "Main");
        CreateMainWindow();
    }
    void TearDown() override {
        // Goes first: an observation still queued then finds no step and returns. The records
        // point to the header and its component, so they are freed before it.
        steps_.clear();
        FreeRecordList(list_);
        FreePackageHeader(header);
        UiTest::TearDown();
    }

    // Appends in call order. The walk starts at the address of list_ itself, so the first record
    // needs no separate case, and the zeroed block already ends the list.
    ActionRecord* Record(Component* c) {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        r->Type = SetRegistryValue;
        r->Phase = 'S';
        r->Origin = 'I';
        r->AfterMarker = 1;
        r->Header = header;
        r->Component = c;
        ActionRecord** tail = &list_;
        while (*tail) tail = &(*tail)->Next;
        *tail = r;
        return r;
    }
    // A failed ASSERT returns from this helper alone, so the test body goes on without the key.
    static void Install(const std::string& pv, const std::string& folder) {
        HKEY k = nullptr;
        const std::string key = "SOFTWARE\\Quillfen\\Tracer\\" + pv + "\\Main\\1.0\\Setup";
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, "RootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>(folder.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }

    // Runs the steps one per wait (a page, or a question a page asks), in order.
    void Steps(std::vector<std::function<void()>> steps) {
        // Replaces whatever an earlier call left, so each call starts with its own steps.
        steps_.assign(steps.begin(), steps.end());
        Observe([this] {
            if (steps_.empty()) return;
            // Taken off the queue before it runs, so steps_ counts the steps not yet started,
            // which the tests read afterwards.
            std::function<void()> step = std::move(steps_.front());
            steps_.pop_front();
            step();
            // Posted rather than called, so the next step waits for the message loop to come
            // round, by which time the page or question has changed.
            if (!steps_.empty()) PostMessageA(observer_, WM_OBSERVE, 0, 0);
        });
    }
    // The version page now waiting: its lines, then the line picked and OK.
    std::function<void()> PickVersion(int line, std::vector<std::string>* lines) {
        // lines is held by pointer and appended to when the page appears, so the vector must
        // outlive the location.
        return [line, lines] {
            HWND list = GetFocus();
            LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < n; ++i) {
                // LB_GETTEXT takes no buffer size; a line has to fit in these 512 bytes.
                char text[512] = "";
                SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                lines->push_back(text);
            }
            SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
            Click(FrameButton1);
        };
    }

    PackageHeader* header = nullptr;
    Component* main = nullptr;
    ActionRecord* list_ = nullptr;
    std::deque<std::function<void()>> steps_;
};

TEST_F(LocationPagesTest, TheVersionChosenOnThePageIsLocated) {
    Install("3.0", "C:\\OLD");
    Install("3.1", "C:\\NEW");
    Record(main);
    std::vector<std::string> lines;
    Steps({PickVersion(0, &lines), [] { Click(FrameButton2); }});
    ASSERT_NE(LocateComponents(list_), nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"Quillfen Tracer version 3.0", "Quillfen Tracer version 3.1"}));
    EXPECT_EQ(steps_.size(), 1u);  // asked once: the second search found one match
    EXPECT_EQ(Str(main->RootFolder), "C:\\OLD");
    // The text was "3.0" before the choice too; the folder and the match, changed from
    // VersionNewer to VersionSame, show that the choice took effect.
    EXPECT_EQ(Str(header->ProductVersion), "3.0");
    EXPECT_EQ(header->VersionMatch, static_cast<DWORD>(VersionSame));
}

// "3.0" and "3.00" compare equal, so a second search for the chosen version still finds two
// matches. The line picked must then decide by itself: 0 gives C:\FIRST, 1 gives C:\SECOND.
TEST_F(LocationPagesTest, AChoiceThatNarrowsNothingIsAskedOnce) {
    Install("3.0", "C:\\FIRST");
    Install("3.00", "C:\\SECOND");
    Record(main);
    for (int line : {0, 1}) {
        SCOPED_TRACE(line);
        // A component that has a folder is not searched, so the second pass needs it emptied. The
        // version texts of the first pass stay; they still admit both keys.
        HeapFreeBlock(main->RootFolder);
        main->RootFolder = nullptr;
        header->VersionMatch = VersionNewer;
        std::vector<std::string> lines;
        // Were the page shown again, its Cancel would end the location without a folder.
        Steps({PickVersion(line, &lines), [] { Click(FrameButton2); }});
        ASSERT_NE(LocateComponents(list_), nullptr);
        EXPECT_EQ(steps_.size(), 1u);
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(Str(main->RootFolder), line == 0 ? "C:\\FIRST" : "C:\\SECOND");
        EXPECT_EQ(Str(main->Key), line == 0 ? "SOFTWARE\\Quillfen\\Tracer\\3.0\\Main\\1.0"
                                            : "SOFTWARE\\Quillfen\\Tracer\\3.00\\Main\\1.0");
        // The step left over is dropped with the observation still queued for it.
        steps_.clear();
        PumpMessages();
    }
}

// Nothing is installed, so the 'P' component asks for a folder. The typed one does not exist yet,
// which brings the second question and the extra record.
TEST_F(LocationPagesTest, APromptingComponentGetsTheFolderAndARecordThatMakesIt) {
    // CreateDirectoryA makes one level at a time, so the parent must stand before the typed folder
    // can be made.
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    main->LocationKind = 'P';
    HeapFreeBlock(main->Version);
    main->Version = DuplicateText("2.0");
    Component* other = FindOrAddComponent(header, "Windows");  // has its folder
    ActionRecord* first = Record(main);
    ActionRecord* second = Record(main);
    ActionRecord* third = Record(other);
    Steps({[] {
               SetDlgItemTextA(GetParent(GetFocus()), 1500, "C:\\Program Files\\Tracer 5");
               Click(FrameButton1);
           },
           [] { Click(FrameButton1); }});  // yes, make the folder
    // The head is unchanged because the new record goes after the component's first record: first,
    // made, second, third.
    ASSERT_EQ(LocateComponents(list_), first);
    EXPECT_EQ(steps_.size(), 0u);

    ActionRecord* made = first->Next;
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->Next, second);
    EXPECT_EQ(second->Next, third);
    EXPECT_EQ(made->Type, static_cast<DWORD>(CreateDirectory));
    // Phase is 'N' although the record before it has 'S', while AfterMarker below is 1 as in that
    // record.
    EXPECT_EQ(made->Phase, 'N');
    EXPECT_EQ(made->Scope, 0);
    EXPECT_EQ(made->Resolved, 0);
    EXPECT_EQ(made->Options, 0);
    EXPECT_EQ(made->Header, header);
    EXPECT_EQ(made->Component, main);
    EXPECT_EQ(made->AfterMarker, 1);
    EXPECT_EQ(Str(made->Data), ".");
    EXPECT_EQ(Str(made->TargetPath), "C:\\Program Files\\Tracer 5");
    EXPECT_EQ(Str(main->RootFolder), "C:\\Program Files\\Tracer 5");
    EXPECT_EQ(Str(main->Version), "2.0");
    EXPECT_EQ(main->VersionMatch, static_cast<DWORD>(VersionSame));
    // The product keeps its version text, but its match becomes exact even though no installed
    // product was found.
    EXPECT_EQ(Str(header->ProductVersion), "3.0");
    EXPECT_EQ(header->VersionMatch, static_cast<DWORD>(VersionSame));
    // The records after it keep their types; one record was inserted.
    EXPECT_EQ(second->Type, static_cast<DWORD>(SetRegistryValue));
    EXPECT_EQ(third->Type, static_cast<DWORD>(SetRegistryValue));
}

}  // namespace
