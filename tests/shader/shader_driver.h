// Drives the built QuorvaneMR library the way the renderer does: it loads the
// library by path, hands it the fixture renderer's module handle, lays out
// parameter records place by place and calls the entry points. Shared by the
// tests and the benchmark.
//
// On Windows the fixture renderer is part of the test program, which exports
// the renderer functions as the renderer's own executable does; the library
// lies beside the program and is loaded by name.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SharedModule.h"
#include "fixture/mr_fixture.h"
#include "shader.h"

namespace shadertest {

/// Loading a library and finding its functions, as the renderer does on each platform.
namespace loader {
#ifdef _WIN32
inline void* open(const char* path) {
  return LoadLibraryA(path);
}
inline void* symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
/// The program's own module, which exports the fixture renderer's functions.
inline void* fixture() {
  return GetModuleHandleW(nullptr);
}
/// The full path of a loaded module.
inline std::string pathOf(void* handle) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(handle), path, MAX_PATH);
  return std::string(path, length);
}
inline std::string lastError() {
  return "Windows error " + std::to_string(GetLastError());
}
/// What the library reports as the error of a failed lookup: GetLastError after GetProcAddress.
inline constexpr int kFailedLookupError = ERROR_PROC_NOT_FOUND;
#else
inline void* open(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
inline void* symbol(void* handle, const char* name) {
  return dlsym(handle, name);
}
inline void* fixture() {
  return dlopen(MR_FIXTURE_PATH, RTLD_NOW | RTLD_NOLOAD);
}
inline std::string pathOf(void* /*handle*/) {
  return QUORVANE_MR_PATH;
}
inline std::string lastError() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}
/// dlsym keeps no error number.
inline constexpr int kFailedLookupError = 0;
#endif
}  // namespace loader

/// The five exports of the loaded library.
struct ShaderLibrary {
  void* handle = nullptr;
  void (*setModuleHandle)(void*) = nullptr;
  int (*version)() = nullptr;
  miBoolean (*init)(miState*, void*, miBoolean*) = nullptr;
  miBoolean (*exit)(miState*, void*) = nullptr;
  miBoolean (*shade)(miColor*, miState*, void*) = nullptr;

  /// The library, loaded once per process.
  static const ShaderLibrary& get() {
    static const ShaderLibrary library = load();
    return library;
  }

  /// The fixture renderer's own module handle, as the renderer would pass it.
  static void* fixtureHandle() {
    static void* const handle = loader::fixture();
    return handle;
  }

 private:
  template <class Fn>
  static void bind(void* handle, Fn& fn, const char* name) {
    void* address = loader::symbol(handle, name);
    std::memcpy(&fn, &address, sizeof(fn));
  }
  static ShaderLibrary load() {
    ShaderLibrary lib;
    lib.handle = loader::open(QUORVANE_MR_PATH);
    if (lib.handle == nullptr) return lib;
    bind(lib.handle, lib.setModuleHandle, "miSetModuleHandle");
    bind(lib.handle, lib.version, "QuorvaneShader_version");
    bind(lib.handle, lib.init, "QuorvaneShader_init");
    bind(lib.handle, lib.exit, "QuorvaneShader_exit");
    bind(lib.handle, lib.shade, "QuorvaneShader");
    return lib;
  }
};

/// Module words as the plug-in writes them.
inline std::uint32_t moduleWord(int kind, int flag = 1, int version = kQuorvaneVersion) {
  return static_cast<std::uint32_t>(kind) << 24 | static_cast<std::uint32_t>(flag) << 20 |
         (static_cast<std::uint32_t>(version) & 0xFFFFFu);
}

/// A parameter record of QuorvaneShader laid out as the renderer lays it out:
/// module at 0; i_data index/count/storage at 4/8/12; f_data at 16/20/24;
/// b_data at 28/32/36; s_data and c_data after. Array elements are appended
/// behind the fixed places, element j of an array at storage + 4 * (index + j).
/// A connection slot area of the same size follows the record.
class ParamRecord {
 public:
  static constexpr int kIntArray = 1, kFloatArray = 4, kBoolArray = 7;  // first word of each array
  static constexpr int kFixedWords = 16;

  explicit ParamRecord(std::uint32_t word) : words_(kFixedWords, 0) {
    words_[0] = static_cast<std::int32_t>(word);
  }

  /// A record as the plug-in sends it: every array with 50 elements, the given ones set.
  static ParamRecord forModule(std::uint32_t word, std::initializer_list<std::pair<int, std::int32_t>> ints,
                               std::initializer_list<std::pair<int, float>> floats = {},
                               std::initializer_list<std::pair<int, bool>> bools = {}) {
    ParamRecord r(word);
    std::vector<std::int32_t> i(50, 0), b(50, 0);
    std::vector<float> f(50, 0.0f);
    for (auto [k, v] : ints) i[k] = v;
    for (auto [k, v] : floats) f[k] = v;
    for (auto [k, v] : bools) b[k] = v ? 1 : 0;
    r.setInts(i).setFloats(f).setBools(b);
    r.appendArray(10, std::vector<std::int32_t>(50, 0));   // s_data
    r.appendArray(13, std::vector<std::int32_t>(150, 0));  // c_data: 50 vectors of three floats
    r.words_[14] = 50;
    return r;
  }

  ParamRecord& setInts(const std::vector<std::int32_t>& v) { return appendArray(kIntArray, v); }
  ParamRecord& setBools(const std::vector<std::int32_t>& v) { return appendArray(kBoolArray, v); }
  ParamRecord& setFloats(const std::vector<float>& v) {
    std::vector<std::int32_t> raw(v.size());
    std::memcpy(raw.data(), v.data(), v.size() * sizeof(float));
    return appendArray(kFloatArray, raw);
  }
  /// Appends `elements` and points the array at `arrayWord` at them.
  ParamRecord& appendArray(int arrayWord, const std::vector<std::int32_t>& elements) {
    const int storage = arrayWord + 2;
    words_[arrayWord] = static_cast<std::int32_t>(words_.size()) - storage;
    words_[arrayWord + 1] = static_cast<std::int32_t>(elements.size());
    words_.reserve(words_.size() + elements.size());
    for (std::int32_t element : elements) words_.push_back(element);
    return *this;
  }
  /// Sets the array's index and count places as they are, whatever follows.
  ParamRecord& setArrayPlaces(int arrayWord, std::int32_t index, std::int32_t count) {
    words_[arrayWord] = index;
    words_[arrayWord + 1] = count;
    return *this;
  }
  ParamRecord& setWord(int word, std::int32_t value) {
    words_[word] = value;
    return *this;
  }
  /// The value at 32-bit place `word` of the record.
  std::int32_t word(int w) const { return words_[w]; }
  /// Marks the parameter place `word` as connected to another shader.
  ParamRecord& connect(int word) {
    connected_.push_back(word);
    return *this;
  }

  /// Lays the record out for `instance` and returns its parameter block.
  void* bindTo(mrfix::Instance& instance) {
    const std::size_t n = words_.size();
    buffer_.assign(2 * n, 0);
    std::copy(words_.begin(), words_.end(), buffer_.begin());
    for (int w : connected_) buffer_[n + w] = 1;  // a tag: neither "none" (0) nor "default" (-2)
    instance.function.parameters = buffer_.data();
    instance.function.param_size = static_cast<miInteger>(n * 4);
    instance.function.ghost_offs = connected_.empty() ? 0 : static_cast<miInteger>(n * 4);
    return buffer_.data();
  }

 private:
  std::vector<std::int32_t> words_;
  std::vector<int> connected_;
  std::vector<std::int32_t> buffer_;
};

/// The render state of one sample on a surface of instance 1, with a camera and a child state.
struct Sample {
  miState state{};
  miState child{};
  miCamera camera{};

  explicit Sample(mrfix::Instance& instance) {
    camera = {miFALSE, 1.0f, 1.0f, 1.0f, 640, 480, 0.01f, 1000.0f};
    state.camera = &camera;
    state.shader = &instance.function;
    state.child = &child;
    state.dist = 10.0;
    state.instance = 1;
    state.dir = {0, 0, -1};
    state.normal = {0, 0, 1};
    state.normal_geom = {0, 0, 1};
  }
};

/// One shader instance from init to exit.
class LiveInstance {
 public:
  explicit LiveInstance(ParamRecord record) : record_(std::move(record)) {
    miState state{};
    state.shader = &instance_.function;
    miBoolean flag = miFALSE;
    ShaderLibrary::get().init(&state, record_.bindTo(instance_), &flag);
  }
  ~LiveInstance() { exit(); }
  LiveInstance(const LiveInstance&) = delete;
  LiveInstance& operator=(const LiveInstance&) = delete;

  miColor shade(Sample& sample) const {
    miColor colour{-9, -9, -9, -9};
    ShaderLibrary::get().shade(&colour, &sample.state, instance_.function.parameters);
    return colour;
  }
  miColor shade(miState& state) const {
    miColor colour{-9, -9, -9, -9};
    ShaderLibrary::get().shade(&colour, &state, instance_.function.parameters);
    return colour;
  }
  void exit() {
    if (exited_) return;
    exited_ = true;
    miState state{};
    state.shader = &instance_.function;
    ShaderLibrary::get().exit(&state, instance_.function.parameters);
  }
  mrfix::Instance& instance() { return instance_; }

 private:
  ParamRecord record_;
  mrfix::Instance instance_;
  bool exited_ = false;
};

/// The module that init parked in the instance's user pointer, or null.
inline const SharedModuleBase* parkedModule(const mrfix::Instance& instance) {
  const auto* cell = static_cast<SharedModuleBase* const*>(instance.userPointer);
  return cell != nullptr ? *cell : nullptr;
}

}  // namespace shadertest
