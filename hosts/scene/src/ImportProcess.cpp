// The importer in a child process: the running program is started again with the file and a
// memory file (memfd) named in its environment; before its main runs, the scene library reads the
// file through Assimp on a thread with a deep stack, writes what it read into the memory file,
// says so on a pipe and exits. The parent seals the memory file's size, maps it and rebuilds the
// scene from it, giving its pages back as it goes, while the child's exit frees the child's
// memory. A child that dies (an assertion inside the importer, a stack overflow on a damaged
// file) is an error of the file, never of the process that loads it.
//
// The child is a fresh program, not a copy of the parent made by fork: a copy of a process with
// threads may hold locks (the allocator's) that no thread of the copy will ever release.
#include "Parallel.h"
#include "SceneImpl.h"

#include <quorvane/scene/FaultIn.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::scene {

namespace {

constexpr std::size_t kImportStack = std::size_t(1) << 29;  // 512 MB, reserved, touched as needed
constexpr const char* kChildPipe = "QUORVANE_IMPORT_FD";
constexpr const char* kChildFile = "QUORVANE_IMPORT_FILE";
constexpr const char* kChildParent = "QUORVANE_IMPORT_PARENT";
constexpr const char* kChildDone = "QUORVANE_IMPORT_DONE";
constexpr const char* kChildSeconds = "QUORVANE_IMPORT_SECONDS";
constexpr int kChildFd = 3;      ///< the memory file, in the child
constexpr int kChildDoneFd = 4;  ///< the pipe's end on which the child says its answer is whole
constexpr char kDone = 'D';
constexpr int kTookTooLong = 4;  ///< the child's status when the importer ran past its time
/// The importer's processor time on a file unless the caller sets it: far more than a whole file
/// needs (a 272 MB binary FBX of 4 M triangles takes the import thread about a second).
constexpr double kImportSeconds = 20;
constexpr double kImportSecondsPerMB = 1;

// ---- the wire form: plain values and vectors of them, little more than memcpy ----

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

constexpr std::size_t kLargeArray = std::size_t(1) << 20;
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;

std::size_t pageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

/// memcpy on all cores, a chunk at a time: the pages that the copy writes first are faulted in by
/// every core, not by one. With `giveBack`, the whole pages of each chunk copied from are given
/// back to the system at once: they read as zeros afterwards.
void copyOnAllCores(char* to, const char* from, std::size_t n, bool giveBack = false) {
  const std::size_t page = pageSize();
  parallelFor(tbb::blocked_range<std::size_t>(0, (n + kCopyChunk - 1) / kCopyChunk, 1),
              [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t c = r.begin(); c != r.end(); ++c) {
                  const std::size_t at = c * kCopyChunk, len = std::min(kCopyChunk, n - at);
                  std::memcpy(to + at, from + at, len);
                  if (!giveBack) continue;
                  const auto first = (reinterpret_cast<std::uintptr_t>(from + at) + page - 1) / page * page;
                  const auto last = reinterpret_cast<std::uintptr_t>(from + at + len) / page * page;
                  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
                }
              });
}

/// Writes to a memory file: small values through a buffer, large arrays straight from where they
/// are into a shared mapping of the file, on all cores, so that the child holds no second copy of
/// the scene. With `giveBack`, for a process that ends once its answer is written and reads none
/// of what it wrote again, each large array's pages are given back as they are copied: the answer
/// then takes the place of the scene it was written from, not room beside it. The first failure
/// sticks.
class Writer {
 public:
  explicit Writer(int fd, bool giveBack = false) : fd_(fd), giveBack_(giveBack) {}
  template <class T>
  void value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    put(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  template <class T>
  void vector(const std::vector<T>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    value<std::uint64_t>(v.size());
    put(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  void string(const std::string& s) {
    value<std::uint64_t>(s.size());
    put(s.data(), s.size());
  }
  /// Everything written so far goes; the next byte is the descriptor's first.
  void restart() {
    buffer_.clear();
    ok_ = ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    written_ = 0;
  }
  bool flush() {
    ok_ = ok_ && writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok_;
  }
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 16;
  void put(const char* p, std::size_t n) {
    if (buffer_.size() + n <= kBuffer) {
      written_ += n;
      buffer_.insert(buffer_.end(), p, p + n);
      return;
    }
    flush();
    if (ok_ && !(n >= kLargeArray && putMapped(p, n))) ok_ = writeAll(fd_, p, n);
    written_ += n;
  }
  /// Copies an array to the file's end through a shared mapping. False when the file cannot be
  /// mapped: its descriptor still stands where the array goes, for write(2) to put it there.
  bool putMapped(const char* p, std::size_t n) {
    const auto at = static_cast<off_t>(written_), end = at + static_cast<off_t>(n);
    const auto from = static_cast<off_t>(written_ / pageSize() * pageSize());
    const std::size_t span = static_cast<std::size_t>(end - from);
    if (::ftruncate(fd_, end) != 0) return false;
    void* map = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, from);
    if (map == MAP_FAILED) return false;
    copyOnAllCores(static_cast<char*>(map) + (at - from), p, n, giveBack_);
    ::munmap(map, span);
    ok_ = ::lseek(fd_, end, SEEK_SET) == end;
    return true;
  }
  int fd_;
  bool giveBack_;
  bool ok_ = true;
  std::uint64_t written_ = 0;
  std::vector<char> buffer_;
};

class Reader {
 public:
  Reader(const char* data, std::size_t size) : p_(data), end_(data + size) {}
  template <class T>
  T value() {
    T v;
    take(&v, sizeof(T));
    return v;
  }
  template <class T>
  void vector(std::vector<T>& v) {
    const auto n = value<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(end_ - p_) / sizeof(T)) throw std::length_error("truncated");
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeArray) {
      v.resize(n);
      take(v.data(), bytes);
      return;
    }
    v.reserve(n);
    faultInOnAllCores(v.data(), bytes);
    v.resize(n);
    copyOnAllCores(reinterpret_cast<char*>(v.data()), p_, bytes);
    p_ += bytes;
  }
  std::string string() {
    const auto n = value<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(end_ - p_)) throw std::length_error("truncated");
    std::string s(p_, p_ + n);
    p_ += n;
    return s;
  }
  bool done() const { return p_ == end_; }
  std::uint64_t left() const { return static_cast<std::uint64_t>(end_ - p_); }

 private:
  void take(void* out, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - p_)) throw std::length_error("truncated");
    if (n > 0) std::memcpy(out, p_, n);
    p_ += n;
  }
  const char* p_;
  const char* end_;
};

void writeOptional(Writer& w, const std::optional<double>& v) {
  w.value<char>(v.has_value());
  w.value(v.value_or(0));
}

std::optional<double> readOptional(Reader& r) {
  const bool has = r.value<char>() != 0;
  const double v = r.value<double>();
  return has ? std::optional<double>(v) : std::nullopt;
}

void writeCamera(Writer& w, const Camera& c) {
  w.value(c.cameraToWorld);
  w.value(c.worldToCamera);
  w.value(c.cameraToWorldNext);
  w.value(c.worldToCameraNext);
  w.value<char>(c.moving);
  w.value<char>(c.orthographic);
  w.value(c.ymag);
  w.value(c.yfov);
  w.value(c.aspect);
  w.value(c.znear);
  w.value(c.zfar);
  w.string(c.source);
}

Camera readCamera(Reader& r) {
  Camera c;
  c.cameraToWorld = r.value<Mat4>();
  c.worldToCamera = r.value<Mat4>();
  c.cameraToWorldNext = r.value<Mat4>();
  c.worldToCameraNext = r.value<Mat4>();
  c.moving = r.value<char>() != 0;
  c.orthographic = r.value<char>() != 0;
  c.ymag = r.value<double>();
  c.yfov = r.value<double>();
  c.aspect = r.value<double>();
  c.znear = r.value<double>();
  c.zfar = r.value<double>();
  c.source = r.string();
  return c;
}

Interpolation readMode(Reader& r) {
  const auto m = r.value<std::uint8_t>();
  if (m > static_cast<std::uint8_t>(Interpolation::CubicSpline)) throw std::length_error("bad interpolation");
  return static_cast<Interpolation>(m);
}

void writeScene(Writer& w, const Scene::Impl& impl) {
  w.value<std::uint64_t>(impl.objects.size());
  // Geometry shared by several objects goes once: -1, the object's own follows; -2, a shared one
  // follows; k >= 0, the shared one of object k.
  std::map<const Geometry*, std::int64_t> sent;
  for (std::size_t i = 0; i < impl.objects.size(); ++i) {
    const Object& o = impl.objects[i];
    w.value(o.instanceId);
    w.string(o.name);
    std::int64_t ref = -1;
    if (o.shared) {
      const auto [it, fresh] = sent.emplace(o.shared.get(), static_cast<std::int64_t>(i));
      ref = fresh ? -2 : it->second;
    }
    w.value(ref);
    if (ref >= 0) continue;
    const Geometry& g = o.geometry();
    w.vector(g.positions);
    w.vector(g.normals);
    w.vector(g.triangles);
    w.value<std::uint64_t>(g.uvSets.size());
    for (const auto& set : g.uvSets) w.vector(set);
    w.vector(g.colors);
  }
  w.vector(impl.objectNode);
  w.value<std::uint64_t>(impl.nodes.size());
  for (const SceneNode& n : impl.nodes) {
    w.value(n.parent);
    w.value(n.local);
  }
  w.value<std::uint64_t>(impl.animations.size());
  for (const Animation& a : impl.animations) {
    w.string(a.name);
    w.value(a.ticksPerSecond);
    writeOptional(w, a.firstKeyTicks);
    writeOptional(w, a.lastKeyTicks);
    w.value<std::uint64_t>(a.channels.size());
    for (const NodeAnimation& ch : a.channels) {
      w.value(ch.node);
      w.vector(ch.positions);
      w.vector(ch.scalings);
      w.vector(ch.rotations);
      w.value(static_cast<std::uint8_t>(ch.positionMode));
      w.value(static_cast<std::uint8_t>(ch.rotationMode));
      w.value(static_cast<std::uint8_t>(ch.scaleMode));
      w.vector(ch.positionTangents);
      w.vector(ch.scaleTangents);
      w.vector(ch.rotationTangents);
      w.vector(ch.weightTimes);
      w.vector(ch.weightValues);
      w.value(ch.weightCount);
      w.value(static_cast<std::uint8_t>(ch.weightMode));
    }
  }
  w.value<std::uint64_t>(impl.skins.size());
  for (const Skin& skin : impl.skins) {
    w.vector(skin.joints);
    w.vector(skin.bindInverse);
    w.vector(skin.firstInfluence);
    w.vector(skin.influences);
  }
  w.value<std::uint64_t>(impl.morphs.size());
  for (const Morph& morph : impl.morphs) {
    w.value<std::uint64_t>(morph.positionDeltas.size());
    for (const auto& d : morph.positionDeltas) w.vector(d);
    w.value<std::uint64_t>(morph.normalDeltas.size());
    for (const auto& d : morph.normalDeltas) w.vector(d);
    w.vector(morph.weights);
    w.value(morph.weightsNode);
  }
  w.value<std::uint64_t>(impl.cameras.size());
  for (const FileCamera& c : impl.cameras) {
    writeCamera(w, c.camera);
    w.value(c.node);
    w.value(c.local);
  }
  writeOptional(w, impl.fileFramesPerSecond);
  w.value<char>(impl.formatFrameRate);
  writeOptional(w, impl.metresPerUnit);
  w.value<std::uint64_t>(impl.warnings.size());
  for (const std::string& warning : impl.warnings) w.string(warning);
}

/// A count of records read from the wire, refused when it is more than the bytes left could hold.
std::uint64_t readCount(Reader& r) {
  const auto n = r.value<std::uint64_t>();
  if (n > r.left()) throw std::length_error("bad count");
  return n;
}

void expect(bool ok, const char* what) {
  if (!ok) throw std::length_error(what);
}

void readObjects(Reader& r, Scene::Impl& impl) {
  const auto objects = readCount(r);
  for (std::uint64_t i = 0; i < objects; ++i) {
    Object o;
    o.instanceId = r.value<std::uint32_t>();
    o.name = r.string();
    const auto ref = r.value<std::int64_t>();
    if (ref >= 0) {
      expect(static_cast<std::uint64_t>(ref) < i && impl.objects[static_cast<std::size_t>(ref)].shared,
             "bad shared geometry");
      o.shared = impl.objects[static_cast<std::size_t>(ref)].shared;
      impl.objects.push_back(std::move(o));
      continue;
    }
    expect(ref == -1 || ref == -2, "bad geometry reference");
    Geometry g;
    r.vector(g.positions);
    r.vector(g.normals);
    r.vector(g.triangles);
    const auto sets = readCount(r);
    for (std::uint64_t k = 0; k < sets; ++k) r.vector(g.uvSets.emplace_back());
    r.vector(g.colors);
    if (ref == -2)
      o.shared = std::make_shared<const Geometry>(std::move(g));
    else
      static_cast<Geometry&>(o) = std::move(g);
    impl.objects.push_back(std::move(o));
  }
}

void readAnimations(Reader& r, Scene::Impl& impl) {
  const auto animations = readCount(r);
  for (std::uint64_t i = 0; i < animations; ++i) {
    Animation a;
    a.name = r.string();
    a.ticksPerSecond = r.value<double>();
    a.firstKeyTicks = readOptional(r);
    a.lastKeyTicks = readOptional(r);
    const auto channels = readCount(r);
    for (std::uint64_t c = 0; c < channels; ++c) {
      NodeAnimation ch;
      ch.node = r.value<int>();
      r.vector(ch.positions);
      r.vector(ch.scalings);
      r.vector(ch.rotations);
      ch.positionMode = readMode(r);
      ch.rotationMode = readMode(r);
      ch.scaleMode = readMode(r);
      r.vector(ch.positionTangents);
      r.vector(ch.scaleTangents);
      r.vector(ch.rotationTangents);
      r.vector(ch.weightTimes);
      r.vector(ch.weightValues);
      ch.weightCount = r.value<std::uint32_t>();
      ch.weightMode = readMode(r);
      a.channels.push_back(std::move(ch));
    }
    impl.animations.push_back(std::move(a));
  }
}

void readDeformers(Reader& r, Scene::Impl& impl) {
  const auto skins = readCount(r);
  for (std::uint64_t i = 0; i < skins; ++i) {
    Skin& skin = impl.skins.emplace_back();
    r.vector(skin.joints);
    r.vector(skin.bindInverse);
    r.vector(skin.firstInfluence);
    r.vector(skin.influences);
  }
  const auto morphs = readCount(r);
  for (std::uint64_t i = 0; i < morphs; ++i) {
    Morph& morph = impl.morphs.emplace_back();
    const auto targets = readCount(r);
    for (std::uint64_t k = 0; k < targets; ++k) r.vector(morph.positionDeltas.emplace_back());
    const auto normalTargets = readCount(r);
    for (std::uint64_t k = 0; k < normalTargets; ++k) r.vector(morph.normalDeltas.emplace_back());
    r.vector(morph.weights);
    morph.weightsNode = r.value<int>();
  }
}

/// Whether a node index names one of the scene's nodes.
bool isNode(const Scene::Impl& impl, int n) {
  return n >= 0 && n < static_cast<std::int64_t>(impl.nodes.size());
}

/// The objects, their nodes and the node graph agree with one another.
void checkGeometry(const Scene::Impl& impl) {
  auto nodeIndex = [&](int n) { return isNode(impl, n); };
  expect(impl.objectNode.size() == impl.objects.size(), "objects and nodes differ");
  for (int n : impl.objectNode) expect(n == -1 || nodeIndex(n), "bad node");
  for (std::size_t i = 0; i < impl.nodes.size(); ++i)
    expect(impl.nodes[i].parent >= -1 && impl.nodes[i].parent < static_cast<int>(i), "bad parent");
  for (const Object& object : impl.objects) {
    const Geometry& o = object.geometry();
    const std::size_t n = o.positions.size();
    expect(o.normals.size() == n && (o.colors.empty() || o.colors.size() == n), "bad vertex attributes");
    for (const auto& set : o.uvSets) expect(set.size() == n, "bad texture coordinates");
    const auto& triangles = o.triangles;
    expect(parallelReduce(
               tbb::blocked_range<std::size_t>(0, triangles.size(), 1 << 16), true,
               [&](const tbb::blocked_range<std::size_t>& r, bool ok) {
                 for (std::size_t i = r.begin(); ok && i != r.end(); ++i)
                   ok = triangles[i][0] < n && triangles[i][1] < n && triangles[i][2] < n;
                 return ok;
               },
               [](bool a, bool b) { return a && b; }),
           "bad triangle");
  }
  for (const FileCamera& c : impl.cameras) expect(c.node == -1 || nodeIndex(c.node), "bad camera node");
}

/// The animation tracks name nodes and hold as many values as their keys need.
void checkAnimations(const Scene::Impl& impl) {
  auto nodeIndex = [&](int n) { return isNode(impl, n); };
  for (const Animation& a : impl.animations)
    for (const NodeAnimation& ch : a.channels) {
      expect(nodeIndex(ch.node), "bad channel node");
      auto tangents = [](std::size_t count, std::size_t keys) { return count == 0 || count == keys; };
      expect(tangents(ch.positionTangents.size(), ch.positions.size()) &&
                 tangents(ch.scaleTangents.size(), ch.scalings.size()) &&
                 tangents(ch.rotationTangents.size(), ch.rotations.size()),
             "bad tangents");
      const std::uint64_t perKey =
          std::uint64_t(ch.weightCount) * (ch.weightMode == Interpolation::CubicSpline ? 3 : 1);
      expect(ch.weightTimes.empty() ? ch.weightValues.empty()
                                    : ch.weightValues.size() % ch.weightTimes.size() == 0 &&
                                          ch.weightValues.size() / ch.weightTimes.size() == perKey,
             "bad weights track");
    }
}

/// The skins and morph targets fit the objects they deform.
void checkDeformers(const Scene::Impl& impl) {
  auto nodeIndex = [&](int n) { return isNode(impl, n); };
  expect(impl.skins.empty() || impl.skins.size() == impl.objects.size(), "bad skins");
  for (std::size_t i = 0; i < impl.skins.size(); ++i) {
    const Skin& skin = impl.skins[i];
    if (skin.joints.empty()) {
      expect(skin.bindInverse.empty() && skin.firstInfluence.empty() && skin.influences.empty(), "bad skin");
      continue;
    }
    expect(skin.bindInverse.size() == skin.joints.size(), "bad skin");
    for (int j : skin.joints) expect(nodeIndex(j), "bad joint");
    expect(skin.firstInfluence.size() == impl.objects[i].geometry().positions.size() + 1 &&
               skin.firstInfluence.front() == 0 && skin.firstInfluence.back() == skin.influences.size(),
           "bad influences");
    for (std::size_t v = 1; v < skin.firstInfluence.size(); ++v)
      expect(skin.firstInfluence[v - 1] <= skin.firstInfluence[v], "bad influences");
    for (const Influence& in : skin.influences) expect(in.joint < skin.joints.size(), "bad influence joint");
  }
  expect(impl.morphs.empty() || impl.morphs.size() == impl.objects.size(), "bad morphs");
  for (std::size_t i = 0; i < impl.morphs.size(); ++i) {
    const Morph& morph = impl.morphs[i];
    const std::size_t n = impl.objects[i].geometry().positions.size();
    expect(morph.normalDeltas.size() == morph.positionDeltas.size() &&
               morph.weights.size() == morph.positionDeltas.size(),
           "bad morph");
    for (const auto& d : morph.positionDeltas) expect(d.size() == n, "bad morph deltas");
    for (const auto& d : morph.normalDeltas) expect(d.empty() || d.size() == n, "bad morph deltas");
    expect(morph.weightsNode == -1 || nodeIndex(morph.weightsNode), "bad morph node");
  }
}

void readScene(Reader& r, Scene::Impl& impl) {
  readObjects(r, impl);
  r.vector(impl.objectNode);
  const auto nodes = readCount(r);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    SceneNode n;
    n.parent = r.value<int>();
    n.local = r.value<Mat4>();
    impl.nodes.push_back(n);
  }
  readAnimations(r, impl);
  readDeformers(r, impl);
  const auto cameras = readCount(r);
  for (std::uint64_t i = 0; i < cameras; ++i) {
    FileCamera c;
    c.camera = readCamera(r);
    c.node = r.value<int>();
    c.local = r.value<Mat4>();
    impl.cameras.push_back(std::move(c));
  }
  impl.fileFramesPerSecond = readOptional(r);
  impl.formatFrameRate = r.value<char>() != 0;
  impl.metresPerUnit = readOptional(r);
  const auto warnings = readCount(r);
  for (std::uint64_t i = 0; i < warnings; ++i) impl.warnings.push_back(r.string());
  if (!r.done()) throw std::length_error("trailing bytes");

  // Everything the rest of the scene indexes by must agree.
  checkGeometry(impl);
  checkAnimations(impl);
  checkDeformers(impl);
}

// ---- the child ----

struct ChildWork {
  const std::filesystem::path* file;
  Scene::Impl* impl;
  Writer out;
};

/// A figure of this process's /proc status in bytes ("VmHWM:", the peak resident memory; "VmData:",
/// its private writable mappings), 0 when it cannot be read.
std::uint64_t statusBytes(const char* field) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, field);
  return at != nullptr ? std::strtoull(at + std::strlen(field), nullptr, 10) * 1024 : 0;
}

void* childImport(void* arg) {
  auto& work = *static_cast<ChildWork*>(arg);
  Writer& w = work.out;
  try {
    importInProcess(*work.file, *work.impl, true);
    w.value<char>('S');
    w.value(work.impl->stats.readSeconds);
    w.value(work.impl->stats.convertSeconds);
    w.value(statusBytes("VmHWM:"));
    writeScene(w, *work.impl);
  } catch (const std::exception& e) {
    w.restart();
    w.value<char>('E');
    w.string(e.what());
  } catch (...) {
    w.restart();
    w.value<char>('E');
    w.string(work.file->string() + ": cannot read scene: the importer failed");
  }
  return nullptr;
}

/// Waits for the import thread to end. Some damaged files (a PLY header without its end, some
/// Collada files) send the importer round one loop forever: once the thread has spent `seconds` of
/// processor time (0: no limit), the process ends with kTookTooLong.
void joinWithin(pthread_t thread, double seconds) {
  clockid_t clock{};
  if (seconds > 0 && pthread_getcpuclockid(thread, &clock) == 0) {
    for (;;) {
      timespec deadline{};
      ::clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_nsec += 200'000'000;
      if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
      }
      const int rc = pthread_timedjoin_np(thread, nullptr, &deadline);
      if (rc == 0) return;
      if (rc != ETIMEDOUT) break;
      timespec used{};
      if (::clock_gettime(clock, &used) == 0 &&
          static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec) > seconds)
        ::_exit(kTookTooLong);
    }
  }
  pthread_join(thread, nullptr);
}

[[noreturn]] void runChild(const std::filesystem::path& file, Scene::Impl& impl, int fd, int doneFd,
                           double seconds) {
  // The scene is read from once, into the answer, and the process ends.
  ChildWork work{&file, &impl, Writer(fd, true)};
  pthread_attr_t attr;
  pthread_t thread;
  bool ran = false;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kImportStack) == 0 &&
        pthread_create(&thread, &attr, childImport, &work) == 0) {
      joinWithin(thread, seconds);
      ran = true;
    }
    pthread_attr_destroy(&attr);
  }
  if (!ran) childImport(&work);
  // The answer ends with its own length: a child that stopped part way is told from one that ended.
  work.out.value<std::uint64_t>(work.out.written());
  if (!work.out.flush()) ::_exit(3);
  // The answer is whole: the parent need not wait for this process's memory to be freed.
  if (doneFd >= 0 && !writeAll(doneFd, &kDone, 1)) ::_exit(3);
  ::_exit(0);
}

std::string describeStatus(int status, double seconds) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sig == SIGABRT   ? "an assertion inside it aborted"
                       : sig == SIGSEGV ? "it ran out of stack or memory bounds"
                       : sig == SIGKILL ? "it was killed, perhaps for lack of memory"
                                        : nullptr;
    return name != nullptr ? std::string(name) : "it died of signal " + std::to_string(sig);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kTookTooLong) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "it went on for more than %.*f s of processor time, longer than a file of its size needs",
                  seconds < 10 ? 1 : 0, seconds);
    return text;
  }
  if (WIFEXITED(status)) return "it stopped with status " + std::to_string(WEXITSTATUS(status));
  return "it stopped";
}

/// The child's side, before main: reads the file named in the environment into the memory file,
/// exits.
__attribute__((constructor)) void importChildEntry() {
  const char* pipe = std::getenv(kChildPipe);
  const char* file = std::getenv(kChildFile);
  if (pipe == nullptr || file == nullptr) return;
  const int fd = std::atoi(pipe);
  const char* done = std::getenv(kChildDone);
  const int doneFd = done != nullptr ? std::atoi(done) : -1;
  const char* limit = std::getenv(kChildSeconds);
  const double seconds = limit != nullptr ? std::strtod(limit, nullptr) : 0;
  const std::filesystem::path path(file);
  // A child whose parent is gone (killed while the importer works on a file that never ends)
  // goes with it rather than read on for no one.
  const char* parent = std::getenv(kChildParent);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (parent == nullptr || std::strtol(parent, nullptr, 10) != static_cast<long>(::getppid())) ::_exit(3);
  ::unsetenv(kChildPipe);
  ::unsetenv(kChildFile);
  ::unsetenv(kChildParent);
  ::unsetenv(kChildDone);
  ::unsetenv(kChildSeconds);
  // The importer and the conversion allocate and free arrays of hundreds of megabytes one after
  // another. From one heap that keeps what is freed, each reuses pages already faulted in, where
  // a mapping of its own would fault every page in afresh (on large files that costs more than
  // filling them). Before any thread starts, so that all share the one heap; the memory goes
  // with the process.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // An importer that runs away on a damaged file would grow that heap until the kernel's
  // out-of-memory killer stepped in, and it may pick another process. Held to what it maps now
  // and the machine's memory, the heap stops growing first and the allocation fails, as a mapping
  // that large would.
  struct sysinfo machine {};
  rlimit data{};
  const std::uint64_t mapped = statusBytes("VmData:");
  if (mapped > 0 && ::sysinfo(&machine) == 0 && ::getrlimit(RLIMIT_DATA, &data) == 0) {
    const rlim_t limit =
        mapped + (static_cast<rlim_t>(machine.totalram) + machine.totalswap) * machine.mem_unit;
    if (data.rlim_cur == RLIM_INFINITY || data.rlim_cur > limit) {
      data.rlim_cur = limit;
      ::setrlimit(RLIMIT_DATA, &data);
    }
  }
  static Scene::Impl impl(nullptr);
  runChild(path, impl, fd, doneFd, seconds);
}

extern "C" char** environ;

/// Starts the child: this program anew, with the memory file as descriptor 3, the pipe's writing
/// end as descriptor 4 and its output to /dev/null (the importer's own complaints, and any report
/// of its crash, are not ours to print: the parent reports the failure in one line). Returns -1
/// when it cannot be started.
pid_t startChild(const std::filesystem::path& file, int writeFd, int doneFd, double seconds) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "QUORVANE_IMPORT_", 16) != 0) env.emplace_back(*e);
  env.push_back(std::string(kChildPipe) + "=" + std::to_string(kChildFd));
  env.push_back(std::string(kChildFile) + "=" + file.string());
  env.push_back(std::string(kChildParent) + "=" + std::to_string(::getpid()));
  env.push_back(std::string(kChildDone) + "=" + std::to_string(kChildDoneFd));
  char limit[64];
  std::snprintf(limit, sizeof limit, "%.17g", seconds);
  env.push_back(std::string(kChildSeconds) + "=" + limit);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {exe, nullptr};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeFd, kChildFd);
  posix_spawn_file_actions_adddup2(&actions, doneFd, kChildDoneFd);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

/// A descriptor moved to kChildDoneFd + 1 or above, still closed on exec: the child's copies of
/// such descriptors, made at its numbers 3 and 4, cannot overwrite one another.
int aboveChildDescriptors(int fd) {
  if (fd < 0 || fd > kChildDoneFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildDoneFd + 1);
  ::close(fd);
  return moved;
}

/// Waits for the child to end, for its status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// Waits for the child's word that its answer is whole: false when it ended without it.
bool answered(int doneFd) {
  char said = 0;
  ssize_t n = 0;
  while ((n = ::read(doneFd, &said, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && said == kDone;
}

}  // namespace

void importWithAssimp(const std::filesystem::path& file, Scene::Impl& impl, std::optional<double> seconds) {
  // For messages: one line, whatever the file's name holds.
  const std::string name = oneLine(file.string());
  const int mem = aboveChildDescriptors(::memfd_create("quorvane-import", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  int done[2] = {-1, -1};
  if (mem >= 0 && ::pipe2(done, O_CLOEXEC) == 0) done[1] = aboveChildDescriptors(done[1]);
  if (!seconds) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    seconds = kImportSeconds + (ec ? 0.0 : static_cast<double>(bytes) / 1e6 * kImportSecondsPerMB);
  }
  const pid_t pid = mem >= 0 && done[1] >= 0 ? startChild(file, mem, done[1], *seconds) : -1;
  if (done[1] >= 0) ::close(done[1]);
  if (pid < 0) {
    // Without a child (no memory files, no /proc, no way to start one) the file is read here.
    if (mem >= 0) ::close(mem);
    if (done[0] >= 0) ::close(done[0]);
    importInProcess(file, impl);
    return;
  }
  // A child that has answered is not waited for: its memory is freed while the parent reads. One
  // that ended without answering has failed, and its status says how.
  std::optional<int> status;
  if (!answered(done[0])) status = reap(pid);
  ::close(done[0]);
  // Nothing changes the answer's size under the mapping from here on. Its bytes are each copied
  // out once and checked where they land, so a child that went on writing could spoil the scene
  // it sends, never the reading of it.
  ::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  const auto t0 = std::chrono::steady_clock::now();
  // Whatever the reading comes to, the answer's mapping and descriptor go, and a child still
  // exiting is reaped, on a thread of their own: giving the answer's pages back takes longer than
  // reading them, and the scene's BVH can be built meanwhile.
  struct Leave {
    pid_t pid;
    const std::optional<int>& status;
    int fd;
    void* map = MAP_FAILED;
    std::size_t size = 0;
    ~Leave() {
      auto release = [child = pid, reaped = status.has_value(), fd = fd, map = map, size = size] {
        if (map != MAP_FAILED) ::munmap(map, size);
        ::close(fd);
        if (!reaped) reap(child);
      };
      try {
        std::thread(release).detach();
      } catch (...) {
        release();
      }
    }
  } leave{pid, status, mem};
  auto failure = [&] {
    if (!status) status = reap(pid);
    return SceneError(name + ": cannot read scene: the importer failed on this file (" +
                      describeStatus(*status, *seconds) + ")");
  };
  struct stat st {};
  const bool exited = !status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const std::size_t size =
      ::fstat(mem, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  void* map = exited && size > sizeof(std::uint64_t) ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, mem, 0)
                                                     : MAP_FAILED;
  leave.map = map;
  leave.size = size;
  const char* base = static_cast<const char*>(map);
  std::uint64_t length = 0;
  if (map != MAP_FAILED) std::memcpy(&length, base + size - sizeof length, sizeof length);
  if (map == MAP_FAILED || length != size - sizeof length) throw failure();
  try {
    Reader r(base, size - sizeof length);
    const char kind = r.value<char>();
    if (kind == 'E') throw SceneError(r.string());
    if (kind != 'S') throw std::length_error("unknown answer");
    const auto read = r.value<double>(), convert = r.value<double>();
    const auto peak = r.value<std::uint64_t>();
    readScene(r, impl);
    impl.stats.readSeconds += read;
    impl.stats.convertSeconds +=
        convert + std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    impl.stats.importPeakBytes = static_cast<std::size_t>(peak);
  } catch (const std::length_error&) {
    throw SceneError(name + ": cannot read scene: the importer's answer was damaged");
  }
}

}  // namespace quorvane::scene
