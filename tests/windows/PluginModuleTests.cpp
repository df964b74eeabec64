// QuorvaneMax.dln as Windows' loader sees it: the export table by ordinal and the
// instance handle that its entry point keeps.
#include <windows.h>

#include "PluginTestSupport.h"

namespace {

HMODULE module() {
  return static_cast<HMODULE>(pluginModule());
}

TEST(PluginModule, OrdinalsOneToFourSixAndSevenAreTheNamedExports) {
  const struct {
    int ordinal;
    const char* name;
  } exports[] = {{1, "LibDescription"}, {2, "LibNumberClasses"}, {3, "LibClassDesc"},
                 {4, "LibVersion"},     {6, "LibInitialize"},    {7, "LibShutdown"}};
  for (const auto& e : exports) {
    // MAKEINTRESOURCEA packs the number into the pointer's low word, so GetProcAddress looks it up
    // as an ordinal, not as a name.
    const FARPROC byOrdinal = GetProcAddress(module(), MAKEINTRESOURCEA(e.ordinal));
    // Two failed lookups would both give null and pass the comparison below, so null is ruled out
    // first.
    EXPECT_NE(byOrdinal, nullptr) << e.name;
    EXPECT_EQ(byOrdinal, GetProcAddress(module(), e.name)) << e.name;
  }
  // 5 is the gap inside the table and 8 the first ordinal past its end.
  EXPECT_EQ(GetProcAddress(module(), MAKEINTRESOURCEA(5)), nullptr);
  EXPECT_EQ(GetProcAddress(module(), MAKEINTRESOURCEA(8)), nullptr);
  EXPECT_EQ(GetProcAddress(module(), "DllMain"), nullptr);
}

TEST(PluginModule, EveryDescriptorAnswersTheLoadedModule) {
  // With a null handle, the next check would also pass for a module that isn't loaded.
  ASSERT_NE(module(), nullptr);
  EXPECT_EQ(GetModuleHandleA(QUORVANE_MAX_PATH), module());
  for (int i = 0; i < plugin().LibNumberClasses(); ++i) EXPECT_EQ(classDescAt(i)->HInstance(), module()) << i;
}

}  // namespace
