// The version resource of QuorvaneMR.dll, read back the way Explorer's file
// properties read it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvaneVersion.h"

namespace {

class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so text() is not reached with
    // an empty data_.
    const DWORD size = GetFileVersionInfoSizeA(QUORVANE_MR_PATH, nullptr);
    ASSERT_NE(size, 0u) << "no version resource in " << QUORVANE_MR_PATH << ", error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(QUORVANE_MR_PATH, 0, size, data_.data()));
  }

  // 040904b0 selects the string table for US English (0409) in Unicode (04b0, code page 1200).
  // VerQueryValueA points value into data_, and the returned std::string copies it out.
  std::string text(const char* name) {
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // An absent or empty entry becomes a visible mismatch in EXPECT_EQ instead of a null pointer
    // read.
    if (!VerQueryValueA(data_.data(), key.c_str(), &value, &length) || length == 0) return "<missing>";
    return static_cast<const char*>(value);
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, GivesTheDescriptionAndVersionTexts) {
  EXPECT_EQ(text("FileDescription"), "Quorvane 3ds Max render element plug-in");
  const std::string version = std::string(kQuorvaneVersionText) + ".0";
  EXPECT_EQ(text("FileVersion"), version);
  EXPECT_EQ(text("ProductVersion"), version);
}

TEST_F(VersionResource, FixedPartIsTheSystemVersion) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  // Two decimal digits each for minor and patch: 20304 gives 2, 3 and 4.
  const DWORD major = kQuorvaneVersion / 10000, minor = kQuorvaneVersion / 100 % 100,
              patch = kQuorvaneVersion % 100;
  // MAKELONG takes the low word first, so 2.3 is 0x00020003.
  EXPECT_EQ(info->dwFileVersionMS, MAKELONG(minor, major));
  // Patch fills the high word; the low word is the fourth number, the same zero as the ".0" in the
  // texts.
  EXPECT_EQ(info->dwFileVersionLS, MAKELONG(0, patch));
  EXPECT_EQ(info->dwProductVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

}  // namespace
