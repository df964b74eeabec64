// The Win32 runtime: module handles of loaded objects and string resources.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include <win32surface.h>

namespace {

// Id 12 holds an empty string on purpose: it exists, yet has length 0 just like a missing one.
constexpr Win32StringResource kStrings[] = {{1, "Quorvane World Position"}, {9, "ElementName"}, {12, ""}};
constexpr Win32ResourceTable kTable = {kStrings, 3};

// The address of a member serves as the module handle, which makes it unique while the fixture
// lives. TearDown also runs after the test that has already unregistered the module, so a second
// removal must do no harm.
struct RegisteredModule : ::testing::Test {
  int moduleTag = 0;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&moduleTag);
  void SetUp() override { Win32RegisterResources(module, &kTable); }
  void TearDown() override { Win32UnregisterResources(module); }
};

TEST_F(RegisteredModule, LoadStringCopiesCutsAndTerminates) {
  char buffer[64];
  // The result counts the 23 characters without the terminator.
  EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 23);
  EXPECT_STREQ(buffer, "Quorvane World Position");
  EXPECT_EQ(GetLastError(), 0u);

  char small[6];
  // Filled with x so that a terminator found later must have been written by the call.
  std::memset(small, 'x', sizeof small);
  // Six bytes hold five characters and the terminator; the result is the number copied, not the
  // full length.
  EXPECT_EQ(LoadStringA(module, 1, small, sizeof small), 5);
  EXPECT_STREQ(small, "Quorv");

  char one[1] = {'x'};
  // With room for one byte only the terminator fits, so nothing counts as copied.
  EXPECT_EQ(LoadStringA(module, 9, one, 1), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(RegisteredModule, LoadStringWithNoBufferSizeHandsOutTheResourceText) {
  const char* text = nullptr;
  // With size 0 the buffer argument is read as the address of a pointer, hence the cast. The
  // pointer then refers to the resource itself, as the identity check below shows, and the result
  // is its length.
  EXPECT_EQ(LoadStringA(module, 9, reinterpret_cast<LPSTR>(&text), 0), 11);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text, kStrings[1].text);
}

TEST_F(RegisteredModule, MissingStringsAndModulesGiveZeroAndAnError) {
  char buffer[8] = "old";
  EXPECT_EQ(LoadStringA(module, 2, buffer, sizeof buffer), 0);
  // A failed lookup still terminates the buffer, so the old text doesn't pass for a result.
  EXPECT_STREQ(buffer, "");
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(LoadStringA(module, 12, buffer, sizeof buffer), 0);  // an empty string has length 0

  const char* text = "untouched";
  // The address of text is a handle nobody registered. In pointer mode the failure must also set
  // the pointer to null.
  EXPECT_EQ(LoadStringA(reinterpret_cast<HINSTANCE>(&text), 1, reinterpret_cast<LPSTR>(&text), 0), 0);
  EXPECT_EQ(text, nullptr);

  EXPECT_EQ(LoadStringA(module, 1, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(module, 1, buffer, -1), 0);

  Win32UnregisterResources(module);
  EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 0);
}

TEST(ModuleHandles, AnAddressGivesTheHandleOfItsLoadedObject) {
  HMODULE runtime = Win32ModuleOf(reinterpret_cast<const void*>(&LoadStringA));
  ASSERT_NE(runtime, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&LoadStringA), &info), 0);
  // RTLD_NOLOAD only finds an object that's already loaded, but it still adds a reference, which
  // the dlclose below gives back.
  void* handle = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(runtime), handle);
  dlclose(handle);

  // An address of the program itself gives a handle too, and a different one.
  static int local = 0;
  // The variable is static so that its address lies in the program's image; an address on the
  // stack belongs to no loaded object.
  HMODULE program = Win32ModuleOf(&local);
  EXPECT_NE(program, nullptr);
  EXPECT_NE(program, runtime);
  EXPECT_EQ(Win32ModuleOf(nullptr), nullptr);
  EXPECT_EQ(DisableThreadLibraryCalls(runtime), TRUE);
}

}  // namespace

namespace {

TEST(Win32Text, Utf8BecomesOneWideCharacterPerCodePoint) {
  struct Case {
    const char* text;
    std::vector<unsigned long> want;  ///< with the terminating 0
  };
  // Each input gives one entry per code point: the three bytes E2 82 AC become the single 0x20AC,
  // and the four-byte sequence stays one value instead of a surrogate pair.
  const Case cases[] = {
      {"ab", {'a', 'b', 0}},
      {"\xc3\xa9", {0xE9, 0}},
      {"\xe2\x82\xac", {0x20AC, 0}},
      {"\xf0\x9f\x98\x80", {0x1F600, 0}},
      {"", {0}},
      {"a\xc3", {'a', 0xFFFD, 0}},  // cut short: the replacement character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The first call has no buffer and returns the size needed. Length -1 includes the terminator,
    // so "ab" gives 3 and the empty text gives 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, c.text, -1, nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    std::vector<WCHAR> out(static_cast<std::size_t>(n));
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.text, -1, out.data(), n), n);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(static_cast<unsigned long>(out[static_cast<std::size_t>(i)]),
                c.want[static_cast<std::size_t>(i)]);
  }
  WCHAR small[1];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, small, 1), 0);  // no room
  // With the strict flag a bad byte makes the call fail, where the loop above expects a
  // replacement character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", -1, nullptr, 0), 0);
}

// Positions and sizes are in dialog units. The two buttons are the only tab stops, and the label's
// id of -1 marks a control nobody addresses.
constexpr Win32DialogControl kControls[] = {
    {"BUTTON", "Go", 1, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 40, 14},
    {"BUTTON", "On", 2, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 16, 40, 10},
    {"COMBOBOX", "", 3, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 30, 40, 30},
    {"STATIC", "Label", -1, WS_CHILD | WS_VISIBLE, 0, 0, 50, 40, 8},
};
constexpr Win32DialogControl kUnknownClass[] = {{"NoSuchClass", "", 9, WS_CHILD, 0, 0, 0, 10, 10}};
constexpr Win32DialogTemplate kDialogs[] = {
    {200, WS_CHILD | WS_VISIBLE | DS_SETFONT, 0, 0, 0, 100, 80, "", "MS Shell Dlg", 8, kControls, 4},
    {201, WS_CHILD, 0, 0, 0, 10, 10, "", "MS Shell Dlg", 8, kUnknownClass, 1},
};
// Has no strings, only the two dialogs.
constexpr Win32ResourceTable kDialogTable = {nullptr, 0, kDialogs, 2};

/// Every message the dialog procedure saw, for the test to read.
std::vector<std::pair<UINT, WPARAM>> seen;
INT_PTR CALLBACK recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  // Only these three messages are kept, so the exact counts in the tests don't depend on other
  // traffic.
  if (msg == WM_INITDIALOG || msg == WM_COMMAND || msg == WM_DESTROY) seen.emplace_back(msg, wParam);
  return msg == WM_INITDIALOG ? TRUE : FALSE;
}

struct Dialogs : ::testing::Test {
  int moduleTag = 0;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&moduleTag);
  void SetUp() override {
    Win32RegisterResources(module, &kDialogTable);
    // The list outlives each test, so it starts empty here.
    seen.clear();
  }
  void TearDown() override { Win32UnregisterResources(module); }
};

TEST_F(Dialogs, ATemplateGivesItsControlsAndTheProcedureTheirNotifications) {
  HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCE(200), nullptr, &recordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, static_cast<UINT>(WM_INITDIALOG));
  EXPECT_EQ(reinterpret_cast<HWND>(seen[0].second), GetDlgItem(dialog, 1));  // the first tab stop
  ASSERT_EQ(Win32ChildCount(dialog), 4);
  // Dialog units to pixels by the font's base units: 6 across and 13 down for 8 points.
  RECT r{};
  // Horizontal units are scaled by 6/4 and vertical ones by 13/8: 100 x 80 becomes 150 x 130, and
  // the check box at y 16 starts at pixel 26.
  GetClientRect(dialog, &r);
  EXPECT_EQ(r.right, 150);
  EXPECT_EQ(r.bottom, 130);
  GetWindowRect(GetDlgItem(dialog, 2), &r);
  EXPECT_EQ(r.top, 26);

  // A click toggles the check box and tells the dialog; a disabled one does neither.
  SendDlgItemMessageA(dialog, 2, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 2), static_cast<UINT>(BST_CHECKED));
  EnableWindow(GetDlgItem(dialog, 2), FALSE);
  SendDlgItemMessageA(dialog, 2, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 2), static_cast<UINT>(BST_CHECKED));
  // One new entry after two clicks: the disabled check box sent nothing.
  ASSERT_EQ(seen.size(), 2u);
  // The low word holds the control's id and the high word the notification code.
  EXPECT_EQ(seen[1].second, MAKEWPARAM(2, BN_CLICKED));

  // A list selects only entries it has, and selecting sends nothing by itself.
  SendDlgItemMessageA(dialog, 3, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
  SendDlgItemMessageA(dialog, 3, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b"));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 3, CB_SETCURSEL, 1, 0), 1);
  // Two entries have indices 0 and 1, so 2 is refused. The refusal also clears the earlier
  // selection, as the next query shows.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 3, CB_SETCURSEL, 2, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 3, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(seen.size(), 2u);

  char text[4];
  EXPECT_TRUE(SetDlgItemTextA(dialog, 1, "Stop"));
  // Four bytes take three characters and the terminator, so "Stop" is cut.
  EXPECT_EQ(GetDlgItemTextA(dialog, 1, text, sizeof text), 3u);
  EXPECT_STREQ(text, "Sto");
  EXPECT_EQ(GetDlgItem(dialog, 77), nullptr);

  EXPECT_TRUE(DestroyWindow(dialog));
  // The message arrives before DestroyWindow returns. After that the handle is dead, and
  // destroying it again fails.
  EXPECT_EQ(seen.back().first, static_cast<UINT>(WM_DESTROY));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(DestroyWindow(dialog));
}

TEST_F(Dialogs, MissingTemplatesAndUnknownClassesMakeNoDialog) {
  EXPECT_EQ(CreateDialogParamA(module, MAKEINTRESOURCE(999), nullptr, &recordingProc, 0), nullptr);
  // Template 201 exists, but its control's class doesn't; one such control is enough to refuse the
  // whole dialog.
  EXPECT_EQ(CreateDialogParamA(module, MAKEINTRESOURCE(201), nullptr, &recordingProc, 0), nullptr);
  EXPECT_TRUE(seen.empty());  // never initialised
}

TEST(Win32Memory, AStreamReadsTheGlobalMemoryItWasGiven) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 5);
  ASSERT_NE(memory, nullptr);
  // Movable memory is reached through a handle, so it has to be locked to get an address.
  std::memcpy(GlobalLock(memory), "hello", 5);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // FALSE leaves the memory with the caller, which is why it can still be measured and freed after
  // the stream's release.
  ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
  char buffer[8] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  // Asking for more than is left succeeds and reports what was read: 5 - 3 = 2 bytes. The zeroed
  // buffer supplies the terminator for the comparison.
  EXPECT_EQ(stream->Read(buffer + 3, 8, &read), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_STREQ(buffer, "hello");
  stream->Release();
  EXPECT_EQ(GlobalSize(memory), 5u);
  // Null means success here; a failure returns the handle.
  EXPECT_EQ(GlobalFree(memory), nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), E_INVALIDARG);
}

}  // namespace
