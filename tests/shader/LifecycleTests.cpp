// Binding, entry points and the life of an instance's module, through the
// loaded library and the fixture renderer.
#ifndef _WIN32
#include <elf.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "shader_harness.h"

namespace shadertest {
namespace {

using mrfix::Instance;

// Calls the entry points one by one, so that a test can change the instance between them. Nothing
// here calls exit by itself: a test that runs init has to run exit too, or its cell stays live.
class LifecycleTest : public ShaderTest {
 protected:
  // Init for one instance, as the renderer calls it.
  miBoolean init(Instance& instance, ParamRecord& record, miBoolean* flag = nullptr) {
    miState state{};
    state.shader = &instance.function;
    miBoolean ignored = miFALSE;
    // Binding the record to the instance yields the parameter block for init. The exit and shade
    // helpers take the block from the instance instead, so a record has to be bound before they
    // are called.
    return lib().init(&state, record.bindTo(instance), flag != nullptr ? flag : &ignored);
  }
  miBoolean exit(Instance& instance) {
    miState state{};
    state.shader = &instance.function;
    return lib().exit(&state, instance.function.parameters);
  }
  miColor shade(Instance& instance) {
    Sample sample(instance);
    // Starts from a colour that no test expects, so a sample the shader leaves unwritten is
    // noticed.
    miColor colour{-9, -9, -9, -9};
    lib().shade(&colour, &sample.state, instance.function.parameters);
    return colour;
  }
};

// The version the library answers the renderer with is the one it holds an instance's module
// word to: a word of that version initialises without a message, the next one is refused.
TEST_F(LifecycleTest, AnsweredVersionIsTheOneModuleWordsAreCheckedAgainst) {
  const int version = lib().version();
  EXPECT_EQ(version, kQuorvaneVersion);
  for (const int stated : {version, version + 1}) {
    // Clears the messages of the previous round, so the count below belongs to this version alone.
    mrfix::reset();
    Instance instance;
    ParamRecord record =
        ParamRecord::forModule(moduleWord(6, 1, stated), {{SharedModuleThickness::kBagQuality, 16}},
                               {{SharedModuleThickness::kBagMaxDepth, 10.0f}});
    init(instance, record);
    EXPECT_EQ(mrfix::messages().size(), stated == version ? 0u : 1u) << stated;
    exit(instance);
  }
}

TEST_F(LifecycleTest, ShaderWideCallsTouchNothing) {
  miState state{};
  miBoolean flag = miFALSE;
  // Null parameters mark the call for the shader as a whole, made before those for its instances.
  // Setting the flag asks the renderer to call init for each instance as well.
  EXPECT_EQ(lib().init(&state, nullptr, &flag), miTRUE);
  EXPECT_EQ(flag, miTRUE);
  EXPECT_EQ(lib().init(&state, nullptr, nullptr), miTRUE);  // no flag to set: still fine
  EXPECT_EQ(lib().exit(&state, nullptr), miTRUE);
  // Neither a cell nor a message may come from these calls, as there is no instance to keep a
  // module for.
  EXPECT_TRUE(mrfix::cellLog().empty());
  EXPECT_TRUE(mrfix::messages().empty());
}

TEST_F(LifecycleTest, InitParksModuleInTrackedCellAndExitFreesIt) {
  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {{1, 1}, {2, 3}, {3, 5}, {4, 2}},
                                              {{5, 1.5f}, {6, -2.0f}, {7, 3.25f}, {8, 20.0f}}, {{9, true}});
  EXPECT_EQ(init(instance, record), miTRUE);

  ASSERT_EQ(mrfix::liveCells(), 1);
  const auto cells = mrfix::cellLog();
  // The allocation carries the file and line it was made from, which is how the renderer's memory
  // manager can attribute it.
  EXPECT_EQ(cells[0].file, "mr_shader");
  EXPECT_GT(cells[0].line, 0);
  // The cell has room for one pointer only: it refers to the module and does not contain it.
  EXPECT_EQ(cells[0].size, sizeof(void*));

  const SharedModuleBase* module = parkedModule(instance);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->moduleKind, 1);
  // The pairs in the record are bag index and value. Index 0 was not given, so it stays 0, and so
  // does everything past the last index given.
  const int ints[] = {0, 1, 3, 5, 2};
  for (int j = 0; j < 50; ++j) EXPECT_EQ(module->intData[j], j < 5 ? ints[j] : 0) << j;
  const float floats[] = {0, 0, 0, 0, 0, 1.5f, -2.0f, 3.25f, 20.0f};
  for (int j = 0; j < 50; ++j) EXPECT_EQ(module->floatData[j], j < 9 ? floats[j] : 0.0f) << j;
  // Of the flags only number 9 was set; the other 49 have to be false.
  for (int j = 0; j < 50; ++j) EXPECT_EQ(module->boolData[j], j == 9) << j;
  EXPECT_TRUE(mrfix::messages().empty());

  EXPECT_EQ(exit(instance), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_TRUE(mrfix::messages().empty());
}

struct WordCase {
  std::uint32_t word;
  int kind;
};

TEST_F(LifecycleTest, ModuleWordNamesTheKindOnlyWithItsFlag) {
  const WordCase cases[] = {
      {moduleWord(1), 1},    {moduleWord(2), 2},    {moduleWord(3), 3},      {moduleWord(4), 4},
      {moduleWord(5), 5},    {moduleWord(6), 6},    {moduleWord(6, 0xF), 6},  // any non-zero flag
      {moduleWord(1, 0), 0},                                                  // kind without flag
      {moduleWord(7), 0},    {moduleWord(0xFF), 0}, {moduleWord(0), 0},       // outside 1 to 6
  };
  // A word that names no kind is no error: a module of kind 0 is still parked, and no message is
  // sent.
  for (const WordCase& c : cases) {
    Instance instance;
    ParamRecord record = ParamRecord::forModule(c.word, {});
    init(instance, record);
    const SharedModuleBase* module = parkedModule(instance);
    ASSERT_NE(module, nullptr) << std::hex << c.word;
    EXPECT_EQ(module->moduleKind, c.kind) << std::hex << c.word;
    exit(instance);
  }
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_TRUE(mrfix::messages().empty());
}

struct VersionCase {
  // The number as it goes into the module word.
  int version;
  // The same number as the message has to print it.
  const char* shown;
};

TEST_F(LifecycleTest, VersionMismatchIsReportedAndTheModuleStays) {
  // The versions as the message shows them: major.minor.patch, without padding.
  auto dotted = [](int v) {
    // Minor and patch take two decimal digits each, and the major number is what remains: 20304
    // gives 2.3.4, and 0xFFFFF, which is 1048575, gives 104.85.75.
    std::string text = std::to_string(v / 10000);
    text.append(".").append(std::to_string(v / 100 % 100)).append(".").append(std::to_string(v % 100));
    return text;
  };
  // Kept in a variable of its own because the first case holds only a pointer to its characters.
  const std::string next = dotted(kQuorvaneVersion + 1);
  const VersionCase cases[] = {
      {kQuorvaneVersion + 1, next.c_str()}, {0, "0.0.0"}, {20304, "2.3.4"}, {0xFFFFF, "104.85.75"}};
  for (const VersionCase& c : cases) {
    mrfix::reset();
    Instance instance;
    ParamRecord record =
        ParamRecord::forModule(moduleWord(6, 1, c.version), {{SharedModuleThickness::kBagQuality, 16}},
                               {{SharedModuleThickness::kBagMaxDepth, 10.0f}});
    init(instance, record);
    const auto messages = mrfix::messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].function, "mi_error");
    EXPECT_EQ(messages[0].format, "%s");  // passed on as text, never as a format
    std::string want(
        "Quorvane plug-in version does not match shader version used by mental ray. Quorvane Version: ");
    want.append(c.shown).append(", shader version: ").append(dotted(kQuorvaneVersion));
    EXPECT_EQ(messages[0].text, want);
    ASSERT_NE(parkedModule(instance), nullptr);
    // The mismatch is reported but does not stop the module: kind and data arrive as if the
    // versions agreed.
    EXPECT_EQ(parkedModule(instance)->moduleKind, 6);
    EXPECT_EQ(parkedModule(instance)->intData[SharedModuleThickness::kBagQuality], 16);
    exit(instance);
    EXPECT_EQ(mrfix::liveCells(), 0);
  }
}

TEST_F(LifecycleTest, ArrayWindowFillsBagFromIndex) {
  Instance instance;
  ParamRecord record(moduleWord(3));
  record.setInts({10, 11, 12, 13, 14, 15, 16});
  // Moves the start three elements on and takes two, so of 10 to 16 only 13 and 14 are read. They
  // land at the front of the bag, whatever index they came from.
  record.setArrayPlaces(ParamRecord::kIntArray, record.word(ParamRecord::kIntArray) + 3, 2);
  init(instance, record);
  const SharedModuleBase* module = parkedModule(instance);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->intData[0], 13);
  EXPECT_EQ(module->intData[1], 14);
  for (int j = 2; j < 50; ++j) EXPECT_EQ(module->intData[j], 0) << j;
  exit(instance);
}

struct CountCase {
  // The count written into the record, which may be negative or far too large.
  std::int32_t count;
  // How many elements may reach the bag: the count held between 0 and 50.
  int copied;
};

// The record holds 60 elements of each array; the count says how many are taken.
TEST_F(LifecycleTest, ArrayCountIsBoundedByTheBag) {
  // The cases stand on both sides of each limit: -1, 0 and 1 at the lower end, 50 and 51 at the
  // upper one, and the extremes of the integer range.
  const CountCase cases[] = {{0, 0},   {-1, 0},  {INT_MIN, 0}, {1, 1},
                             {50, 50}, {51, 50}, {60, 50},     {INT_MAX, 50}};
  // Ten elements more than the bag holds, so that the counts 51 and 60 are true of the record and
  // still have to be cut to 50.
  std::vector<std::int32_t> ints(60), bools(60);
  std::vector<float> floats(60);
  for (int j = 0; j < 60; ++j) {
    // Every value differs from 0, so a copied element cannot be mistaken for one left empty.
    ints[j] = 100 + j;
    floats[j] = 0.5f + static_cast<float>(j);
    bools[j] = j % 3 == 0 ? 0 : (j % 3 == 1 ? 1 : -7);  // any non-zero element is true
  }
  for (const CountCase& c : cases) {
    Instance instance;
    ParamRecord record(moduleWord(1));
    record.setInts(ints).setFloats(floats).setBools(bools);
    for (int array : {ParamRecord::kIntArray, ParamRecord::kFloatArray, ParamRecord::kBoolArray})
      record.setArrayPlaces(array, record.word(array), c.count);
    init(instance, record);
    const SharedModuleBase* module = parkedModule(instance);
    ASSERT_NE(module, nullptr);
    // Elements past the count have to read as zero or false, not just the first ones as copied.
    for (int j = 0; j < 50; ++j) {
      const bool taken = j < c.copied;
      EXPECT_EQ(module->intData[j], taken ? 100 + j : 0) << c.count << " " << j;
      EXPECT_EQ(module->floatData[j], taken ? 0.5f + static_cast<float>(j) : 0.0f) << c.count << " " << j;
      EXPECT_EQ(module->boolData[j], taken && j % 3 != 0) << c.count << " " << j;
    }
    exit(instance);
  }
  EXPECT_EQ(mrfix::liveCells(), 0);
}

TEST_F(LifecycleTest, ConnectedPlacesAreEvaluatedEachOnItsOwn) {
  Instance instance;
  // What the record itself holds, kind 1 and a 4 at index 1, must not show up: with every place
  // connected, the values come from the evaluation.
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {{1, 4}});
  // All ten read places connected: word, and index, count, storage of the three arrays.
  for (int w : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) record.connect(w);
  // Here connected[w] is what the evaluation of place w gives; place 0 is the module word, now of
  // kind 6.
  instance.connected[0] = static_cast<std::int32_t>(moduleWord(6));
  for (int array : {ParamRecord::kIntArray, ParamRecord::kFloatArray, ParamRecord::kBoolArray}) {
    // The index applies to the evaluated storage too, so the elements of the array whose storage
    // is place 3 begin at 3 + 100.
    instance.connected[array] = 100;    // index
    instance.connected[array + 1] = 2;  // count
  }
  // Element j of a connected storage lies at the evaluated storage + 4 * (index + j).
  instance.connected[3 + 100] = 21;
  instance.connected[3 + 101] = 22;
  const float f1 = 2.5f, f2 = -1.0f;
  // The table holds 32-bit integers, so the floats go in byte for byte; an assignment would
  // convert 2.5 to 2.
  std::memcpy(&instance.connected[6 + 100], &f1, 4);
  std::memcpy(&instance.connected[6 + 101], &f2, 4);
  instance.connected[9 + 100] = 0;
  // Any non-zero element counts as true, hence 5 and not 1.
  instance.connected[9 + 101] = 5;

  init(instance, record);
  // One evaluation for each of the ten places, none repeated and none left out.
  EXPECT_EQ(instance.phenEvalCalls.load(), 10);
  const SharedModuleBase* module = parkedModule(instance);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->moduleKind, 6);
  EXPECT_EQ(module->intData[0], 21);
  EXPECT_EQ(module->intData[1], 22);
  // The connected count is 2, so the third element stays empty.
  EXPECT_EQ(module->intData[2], 0);
  EXPECT_EQ(module->floatData[0], 2.5f);
  EXPECT_EQ(module->floatData[1], -1.0f);
  EXPECT_FALSE(module->boolData[0]);
  EXPECT_TRUE(module->boolData[1]);
  exit(instance);
}

TEST_F(LifecycleTest, ConnectionSlotsNoneAndDefaultReadInPlace) {
  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(2), {});
  void* params = record.bindTo(instance);
  // Slots are present (ghost_offs set) but hold "none" (0) and "default" (-2).
  instance.function.ghost_offs = instance.function.param_size;
  // The slots begin right after the parameters, so this index is the first slot, that of the
  // module word. It gets "default" while the others keep "none".
  static_cast<std::int32_t*>(params)[instance.function.param_size / 4] = -2;
  miState state{};
  state.shader = &instance.function;
  miBoolean flag = miFALSE;
  // Called directly, because the fixture's own init would bind the record again after the slots
  // were set up by hand.
  lib().init(&state, params, &flag);
  // Neither value is a connection, so nothing is evaluated and the word is read from the record:
  // kind 2.
  EXPECT_EQ(instance.phenEvalCalls.load(), 0);
  ASSERT_NE(parkedModule(instance), nullptr);
  EXPECT_EQ(parkedModule(instance)->moduleKind, 2);
  exit(instance);
}

TEST_F(LifecycleTest, NoUserPointerAtInitLeavesNothingBehind) {
  Instance instance;
  // Makes the renderer's query for the user pointer fail, which leaves init no place to park the
  // module.
  instance.hasUserPointer = false;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {});
  EXPECT_EQ(init(instance, record), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);  // the module went too: LeakSanitizer would see it
  // The test ends without exit, since exit reports a fatal error when it cannot get the user
  // pointer.
  expectColour(shade(instance), 1.0f, 0.0f, 0.5f, 1.0f);
}

TEST_F(LifecycleTest, NoCellFromTheMemoryManagerRendersWithoutModule) {
  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {});
  mrfix::failAllocations(true);
  EXPECT_EQ(init(instance, record), miTRUE);
  // Back on before the sample and exit, so only init meets the failure.
  mrfix::failAllocations(false);
  EXPECT_EQ(instance.userPointer, nullptr);
  expectColour(shade(instance), 1.0f, 0.0f, 0.5f, 1.0f);
  // The user pointer can be queried here and is merely null. That is nothing to release and no
  // error, unlike a query that fails.
  EXPECT_EQ(exit(instance), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_TRUE(mrfix::messages().empty());
}

TEST_F(LifecycleTest, ExitReleasesACellThatHoldsNoModule) {
  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {});
  // Init is not run in this test, so the record is bound by hand to give the instance its
  // parameters.
  record.bindTo(instance);
  void* cell = mi_mem_int_allocate("renderer", 1, sizeof(void*));  // the fixture's own allocator
  *static_cast<void**>(cell) = nullptr;
  // The state to be tested: a cell is there, but the module pointer in it is null. Exit has to
  // release the cell all the same.
  instance.userPointer = cell;
  expectColour(shade(instance), 1.0f, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(exit(instance), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);
}

TEST_F(LifecycleTest, ExitWithoutUserPointerIsFatalAndTouchesNothing) {
  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(5), {});
  init(instance, record);
  ASSERT_EQ(mrfix::liveCells(), 1);

  // Taken away only after init, so a parked module exists that exit can no longer reach.
  instance.hasUserPointer = false;
  EXPECT_EQ(exit(instance), miTRUE);
  const auto messages = mrfix::messages();
  ASSERT_EQ(messages.size(), 1u);
  // The fixture records the fatal message and returns, which lets the test look at what exit left
  // behind.
  EXPECT_EQ(messages[0].function, "mi_fatal");
  EXPECT_EQ(messages[0].format, "%s");
  EXPECT_EQ(messages[0].text, "Failed to acquire storage pointer in shader exit function");
  // The cell could not be found, so it has to be still there with its module intact, not half
  // released.
  EXPECT_EQ(mrfix::liveCells(), 1);
  ASSERT_NE(parkedModule(instance), nullptr);

  // With the query working again, a second exit finds the same cell and frees it.
  instance.hasUserPointer = true;
  EXPECT_EQ(exit(instance), miTRUE);
  EXPECT_EQ(mrfix::liveCells(), 0);
}

TEST_F(LifecycleTest, ManyInstancesReleaseEveryCell) {
  // Held by pointer, so that growing the vector does not move an instance that init has already
  // seen.
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<ParamRecord> records;
  // The records are complete before the first one is bound, so none is moved by a later push_back.
  // Kinds 0 and 7 name no module kind but still take a cell each, which makes eight.
  for (int kind = 0; kind <= 7; ++kind) records.push_back(ParamRecord::forModule(moduleWord(kind), {}));
  for (auto& record : records) {
    instances.push_back(std::make_unique<Instance>());
    init(*instances.back(), record);
  }
  EXPECT_EQ(mrfix::liveCells(), 8);
  for (auto& instance : instances) exit(*instance);
  EXPECT_EQ(mrfix::liveCells(), 0);
}

// ---------------------------------------------------------------------------
// Binding of the renderer functions.

std::string handleText(void* handle) {
  char text[16];
  // Keeps the low 32 bits of the handle as eight hex digits, so a handle 0x7f0012345678 is written
  // 12345678.
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

// Counts without overlap, since each search resumes after the last match: "aa" is found twice in
// "aaaa". The part must not be empty, or the search would never move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(LifecycleTest, MissingRendererFunctionsFailQuietlyAndAreLookedUpAgain) {
  // The library's own handle lacks every renderer function.
  void* lacking = lib().handle;
  lib().setModuleHandle(lacking);
  // The end shared by both expected messages, for mi_query and for mi_fatal.
  const std::string error = " error: " + std::to_string(loader::kFailedLookupError) + ")\n";
  const std::string failed = "dlsym failed on \"mi_query\" (handle: " + handleText(lacking) + error;

  Instance instance;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(init(instance, record), miTRUE);
  const miColor first = shade(instance);
  const miColor second = shade(instance);
  EXPECT_EQ(exit(instance), miTRUE);
  const std::string err = testing::internal::GetCapturedStderr();

  expectColour(first, 1.0f, 0.0f, 0.5f, 1.0f);
  expectColour(second, 1.0f, 0.0f, 0.5f, 1.0f);
  // init, two samples and exit each looked the name up anew.
  EXPECT_EQ(occurrences(err, failed), 4u) << err;
  // Exit cannot query the user pointer and wants to report that, but mi_fatal is lacking as well,
  // so its lookup fails once too.
  EXPECT_EQ(occurrences(err, "dlsym failed on \"mi_fatal\" (handle: " + handleText(lacking) + error), 1u)
      << err;
  // That message belongs to a null handle; the one set here is valid and only lacks the names.
  EXPECT_EQ(occurrences(err, "DYNLOAD"), 0u);
  EXPECT_EQ(mrfix::liveCells(), 0);
  EXPECT_EQ(instance.userPointer, nullptr);

  // A new handle clears the table: the same instance now works.
  lib().setModuleHandle(ShaderLibrary::fixtureHandle());
  testing::internal::CaptureStderr();
  // The instance can be used again because the failed round left neither a cell nor a user pointer
  // behind.
  init(instance, record);
  exit(instance);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mrfix::liveCells(), 0);
}

TEST_F(LifecycleTest, NoHandleIsReportedAndLookedUpWithNullHandle) {
  lib().setModuleHandle(nullptr);
  Instance first, second;
  ParamRecord record = ParamRecord::forModule(moduleWord(1), {});
  ParamRecord other = ParamRecord::forModule(moduleWord(2), {});
  testing::internal::CaptureStderr();
  // Captured apart from the calls below, so that the reports of the first binding can be told from
  // later ones.
  init(first, record);
  const std::string afterInit = testing::internal::GetCapturedStderr();
  EXPECT_NE(parkedModule(first), nullptr);
  testing::internal::CaptureStderr();
  // Adds no report of its own, which shows that a function once found is kept and not looked up
  // again.
  init(second, other);  // the same entries, bound by now
  exit(first);
  exit(second);
  const std::string afterExit = testing::internal::GetCapturedStderr();

  // init used mi_query and mi_mem_int_allocate: one report each. A null handle
  // searches the whole process (on Windows, the program's own module), where the
  // fixture renderer's functions are found.
  EXPECT_EQ(afterInit, "DYNLOAD: dl_handle null\nDYNLOAD: dl_handle null\n");
  EXPECT_EQ(afterExit, "DYNLOAD: dl_handle null\n");  // mi_mem_int_release, first used by exit
  EXPECT_EQ(mrfix::liveCells(), 0);
  // The handle belongs to the library and not to this test, so the fixture's is put back for
  // whatever runs next.
  lib().setModuleHandle(ShaderLibrary::fixtureHandle());
}

// ---------------------------------------------------------------------------
// The library's dynamic symbol table. The export table of the Windows DLL is
// checked with objdump on the built file (tests/windows).

#ifndef _WIN32

std::set<std::string> definedDynamicSymbols(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // Too short for a header: the empty set makes the comparison in the test fail, with no exception
  // thrown.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Copied out rather than read in place, since the bytes of a string need not be aligned for the
  // structure.
  std::memcpy(&header, bytes.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a symbol table sh_link is the index of the section that holds its names.
    const Elf64_Shdr& strings = sections[section.sh_link];
    const std::size_t count = section.sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is reserved and names nothing.
    for (std::size_t i = 1; i < count; ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof(symbol));
      // An undefined symbol is one the library takes from elsewhere, not one it offers.
      if (symbol.st_shndx == SHN_UNDEF) continue;
      // Local symbols cannot be linked against from outside, so they are no exports.
      if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
      // The name is an offset into the string section, where each name ends with a null byte.
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(ShaderExports, DynamicSymbolTableHoldsTheFiveEntryPointsAndTheResourceSection) {
  // Where no resource compiler builds a resource section into the library, its table stands
  // in for one; nothing else is exported.
  const std::set<std::string> expected = {"QuorvaneShader",      "QuorvaneShader_init",
                                          "QuorvaneShader_exit", "QuorvaneShader_version",
                                          "miSetModuleHandle",   "Win32ResourceSection"};
  // Compared as whole sets, so an extra export fails the test just as a lost one does.
  EXPECT_EQ(definedDynamicSymbols(QUORVANE_MR_PATH), expected);
}
#endif

TEST(ShaderExports, DeclarationLiesBesideTheLibrary) {
  std::string path = loader::pathOf(ShaderLibrary::get().handle);
  // Cuts the path after its last separator, of either kind: /a/b/lib.so leads to
  // /a/b/QuorvaneShader.mi. With no separator npos + 1 wraps to 0, and the bare file name is left.
  path = path.substr(0, path.find_last_of("/\\") + 1) + "QuorvaneShader.mi";
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A declaration that cannot be opened leaves the text empty, so it fails here too.
  EXPECT_NE(text.find("\"QuorvaneShader\""), std::string::npos);
  // The newline belongs to the search: without it, a longer number beginning with the same digits
  // would match as well.
  EXPECT_NE(text.find("version " + std::to_string(kQuorvaneVersion) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace shadertest
