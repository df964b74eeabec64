// The Win32 runtime: module handles of loaded objects and string resources.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace {

constexpr Win32StringResource kStrings[] = {{1, "Quorvane World Position"}, {9, "ElementName"}, {12, ""}};
constexpr Win32ResourceTable kTable = {kStrings, 3};

struct RegisteredModule : ::testing::Test {
  int moduleTag = 0;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&moduleTag);
  void SetUp() override { Win32RegisterResources(module, &kTable); }
  void TearDown() override { Win32UnregisterResources(module); }
};

TEST_F(RegisteredModule, LoadStringCopiesCutsAndTerminates) {
  char buffer[64];
  EXPECT_EQ(LoadStringA(module, 1, buffer, sizeof buffer), 23);
  EXPECT_STREQ(buffer, "Quorvane World Position");
  EXPECT_EQ(GetLastError(), 0u);

  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(LoadStringA(module, 1, small, sizeof small), 5);
  EXPECT_STREQ(small, "Quorv");

  char one[1] = {'x'};
  EXPECT_EQ(LoadStringA(module, 9, one, 1), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(RegisteredModule, LoadStringWithNoBufferSizeHandsOutTheResourceText) {
  const char* text = nullptr;
  EXPECT_EQ(LoadStringA(module, 9, reinterpret_cast<LPSTR>(&text), 0), 11);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text, kStrings[1].text);
}

TEST_F(RegisteredModule, MissingStringsAndModulesGiveZeroAndAnError) {
  char buffer[8] = "old";
  EXPECT_EQ(LoadStringA(module, 2, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(LoadStringA(module, 12, buffer, sizeof buffer), 0);  // an empty string has length 0

  const char* text = "untouched";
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
  void* handle = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(runtime), handle);
  dlclose(handle);

  // An address of the program itself gives a handle too, and a different one.
  static int local = 0;
  HMODULE program = Win32ModuleOf(&local);
  EXPECT_NE(program, nullptr);
  EXPECT_NE(program, runtime);
  EXPECT_EQ(Win32ModuleOf(nullptr), nullptr);
  EXPECT_EQ(DisableThreadLibraryCalls(runtime), TRUE);
}

}  // namespace
