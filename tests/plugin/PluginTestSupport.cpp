/*
 * Loads the plug-in library for the whole test run and gives the tests ways to drive it through
 * its exports. The LoadedPlugin environment fills the file-level handle and export table before
 * the first test, and plugin(), classDescAt() and createElement() read from that table, so they
 * need it to have run. Rollouts opens an element's parameter dialog, finds the kind by class ID
 * and works the settings controls by number. The rest plays the host's part: TestShader and
 * RecordingShaderCreation answer shader requests from a fixed declaration, and TestShadeContext
 * transforms points and vectors by predictable arithmetic.
 */
#include "PluginTestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace {

void* libraryHandle = nullptr;
PluginExports exports;

#ifdef _WIN32
// 3ds Max finds the exports by their ordinals in the library's .def.
void* openLibrary(const char* path) {
  return LoadLibraryA(path);
}
void* exportOf(const char* /*name*/, int ordinal) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(libraryHandle), MAKEINTRESOURCEA(ordinal)));
}
bool closeLibrary(void* handle) {
  return FreeLibrary(static_cast<HMODULE>(handle)) != FALSE;
}
std::string lastError() {
  return "Windows error " + std::to_string(GetLastError());
}
#else
void* openLibrary(const char* path) {
  // RTLD_NOW binds the symbols at load, so an unresolved function fails in SetUp and not in the
  // middle of a test.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* exportOf(const char* name, int /*ordinal*/) {
  return dlsym(libraryHandle, name);
}
bool closeLibrary(void* handle) {
  // dlclose reports success as 0, the reverse of FreeLibrary, so both versions are turned into
  // true for success.
  return dlclose(handle) == 0;
}
std::string lastError() {
  const char* text = dlerror();
  // dlerror gives null when there is no error to report, and a std::string must not be built from
  // null.
  return text != nullptr ? text : "";
}
#endif

template <class Fn>
Fn resolve(const char* name, int ordinal) {
  // Each platform uses one of the two arguments: Windows looks up the ordinal, the others the
  // name.
  void* address = exportOf(name, ordinal);
  Fn fn;
  static_assert(sizeof(fn) == sizeof(address));
  // The bits are copied because the language does not guarantee a cast from an object pointer to a
  // function pointer.
  std::memcpy(&fn, &address, sizeof(fn));
  return fn;
}

/// Loads the library before the first test and unloads it after the last, as 3ds Max does
/// at start-up and exit.
class LoadedPlugin : public ::testing::Environment {
 public:
  void SetUp() override {
    libraryHandle = openLibrary(QUORVANE_MAX_PATH);
    // A fatal failure here keeps GoogleTest from running the tests, but TearDown is still called,
    // which is why it checks for a null handle.
    ASSERT_NE(libraryHandle, nullptr) << lastError();
    exports.LibDescription = resolve<LibDescriptionFn>("LibDescription", 1);
    exports.LibNumberClasses = resolve<LibNumberClassesFn>("LibNumberClasses", 2);
    exports.LibClassDesc = resolve<LibClassDescFn>("LibClassDesc", 3);
    exports.LibVersion = resolve<LibVersionFn>("LibVersion", 4);
    exports.LibInitialize = resolve<LibInitializeFn>("LibInitialize", 6);
    exports.LibShutdown = resolve<LibShutdownFn>("LibShutdown", 7);
    ASSERT_TRUE(exports.LibDescription && exports.LibNumberClasses && exports.LibClassDesc &&
                exports.LibVersion && exports.LibInitialize && exports.LibShutdown);
    // Called after the check above, so a missing export is reported instead of being called.
    ASSERT_EQ(exports.LibInitialize(), TRUE);
  }
  void TearDown() override {
    if (libraryHandle == nullptr) return;
    // Shutdown has to come before the unloading, which takes the library's code away.
    EXPECT_EQ(exports.LibShutdown(), TRUE);
    EXPECT_TRUE(closeLibrary(libraryHandle));
    libraryHandle = nullptr;
  }
};

// Registered during static initialization, before main runs the tests. GoogleTest owns the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const loadedPlugin =
    ::testing::AddGlobalTestEnvironment(new LoadedPlugin);

}  // namespace

const PluginExports& plugin() {
  return exports;
}

void* pluginModule() {
  return libraryHandle;
}

ClassDesc2* classDescAt(int index) {
  // A null answer stays null through the cast, so an index outside the six can be tested for.
  return static_cast<ClassDesc2*>(plugin().LibClassDesc(index));
}

ElementPtr createElement(int index) {
  ClassDesc2* cd = classDescAt(index);
  if (cd == nullptr) return nullptr;
  return ElementPtr(static_cast<MaxRenderElement*>(cd->Create(FALSE)));
}

#ifdef _WIN32
/// The render dialog's panel that rollouts open in: Windows makes a child dialog only
/// inside a parent window.
HWND rolloutPanel() {
  // A function-local static, so the panel is created on first use and then shared by every set of
  // rollouts.
  static HWND panel = CreateWindowExA(0, "STATIC", "Render Elements", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                      520, 900, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  return panel;
}
#else
HWND rolloutPanel() {
  return nullptr;
}
#endif

Rollouts::Rollouts(MaxRenderElement& e, IRendParams* params) {
  quorvane::max::HostRendParams defaults(rolloutPanel());
  // Gives null when the dialog is of another type. The checks here are non-fatal because
  // GoogleTest's fatal ones cannot be used in a constructor.
  dlg_ = dynamic_cast<quorvane::max::HostRenderElementParamDlg*>(
      e.CreateParamDialog(params ? params : &defaults));
  EXPECT_NE(dlg_, nullptr);
  // The kind is found by class ID, so this works for clones as well. Without a match kindIndex_
  // stays -1 and values() returns an empty list.
  for (int k = 0; k < 6; ++k)
    if (classDescAt(k)->ClassID() == e.ClassID()) kindIndex_ = k;
  if (kindIndex_ >= 0) settings_ = dialog(kSettingsTemplates[kindIndex_]);
  EXPECT_NE(settings_, nullptr);
}

Rollouts::~Rollouts() {
  if (dlg_ != nullptr) dlg_->DeleteThis();
}

HWND Rollouts::dialog(int dialogTemplate) const {
  if (dlg_ == nullptr) return nullptr;
  for (auto& map : dlg_->Maps())
    if (map->DialogTemplate() == dialogTemplate) return map->GetHWnd();
  return nullptr;
}

void Rollouts::set(int id, double value) {
  EXPECT_TRUE(quorvane::max::SetControlAsUser(settings_, id, value)) << "control " << id;
}

double Rollouts::value(int id) const {
  double v = -12345;
  EXPECT_TRUE(quorvane::max::ControlValue(settings_, id, v)) << "control " << id;
  return v;
}

std::vector<double> Rollouts::values() const {
  std::vector<double> out;
  if (kindIndex_ < 0) return out;
  for (int id : kSettingControls[kindIndex_]) out.push_back(value(id));
  return out;
}

void setThroughRollouts(MaxRenderElement& e, std::initializer_list<std::pair<int, double>> changes) {
  // Closed again on return, so later checks see what the element kept and not what an open dialog
  // shows.
  Rollouts rollouts(e);
  for (const auto& [id, value] : changes) rollouts.set(id, value);
}

Declaration shaderDeclaration() {
  return {
      DeclaredParam{"module", TYPE_INT, 0, {}},       DeclaredParam{"i_data", TYPE_INT_TAB, 0, {}},
      DeclaredParam{"f_data", TYPE_FLOAT_TAB, 0, {}}, DeclaredParam{"b_data", TYPE_BOOL_TAB, 0, {}},
      DeclaredParam{"s_data", TYPE_INT_TAB, 0, {}},   DeclaredParam{"c_data", TYPE_POINT3_TAB, 0, {}},
  };
}

TestShader::TestShader(std::string name, const Declaration& declaration)
    : name_(std::move(name)),
      block_(quorvane::max::CreateParameterBlockFromParams(0, "QuorvaneShader", declaration)) {}

TestShader::~TestShader() {
  if (block_ != nullptr) block_->DeleteThis();
}

ParamID TestShader::idOf(const std::string& name) {
  for (int i = 0; i < block_->NumParams(); ++i) {
    // Positions and identifiers are separate numbers; the block is asked for the identifier at
    // each position.
    const ParamID id = block_->IndextoID(i);
    if (name == block_->GetParamDef(id).int_name) return id;
  }
  return -1;
}

int TestShader::intAt(const std::string& name, int j) {
  return block_->GetInt(idOf(name), 0, j);
}

float TestShader::floatAt(const std::string& name, int j) {
  return block_->GetFloat(idOf(name), 0, j);
}

int TestShader::count(const std::string& name) {
  return block_->Count(idOf(name));
}

imrShader* RecordingShaderCreation::CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) {
  // Recorded before the name is checked, so refused requests are listed too, with a null name
  // shown as <null>.
  calls.push_back({declarationName ? declarationName : "<null>", shaderName ? shaderName : "<null>"});
  if (declarationName == nullptr || known_ != declarationName) return nullptr;
  // The recorder owns the shader. Its address stays valid when the vector grows, because only the
  // unique_ptr moves.
  shaders.push_back(std::make_unique<TestShader>(shaderName ? shaderName : "", shaderDeclaration()));
  return shaders.back().get();
}

Point3 TestShadeContext::PointTo(const Point3& p, RefFrame ito) {
  switch (ito) {
    case REF_WORLD:
      // The default point (1, 2, 3) becomes (11, 22, 33) in world space and (2, 4, 6) in object
      // space.
      return {p.x + 10.0f, p.y + 20.0f, p.z + 30.0f};
    case REF_OBJECT:
      return {p.x * 2.0f, p.y * 2.0f, p.z * 2.0f};
    default:
      return p;
  }
}

Point3 TestShadeContext::VectorTo(const Point3& v, RefFrame ito) {
  switch (ito) {
    case REF_WORLD:
      // The default normal (0, 0.6, 0.8) becomes (0.6, 0.8, 0) in world space and (0, -0.6, -0.8)
      // in object space.
      return {v.y, v.z, v.x};
    case REF_OBJECT:
      return {-v.x, -v.y, -v.z};
    default:
      return v;
  }
}
