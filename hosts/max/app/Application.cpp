// Loading the plug-in library, its classes, and the render-element list.
#include "AppInternal.h"

#include <quorvane/max/LayerDescription.h>

#include "QuorvaneVersion.h"

#include <dlfcn.h>

#include <strings.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <span>
#include <system_error>
#include <thread>

namespace quorvane::max {

namespace fs = std::filesystem;

// Loads a plug-in library, records its classes, and keeps a list of render elements whose code
// lives in that library. Impl holds the library handle and owns the elements, so they have to be
// deleted before the library is closed; unload keeps that order. Most element calls go through
// Impl::entry, which checks the index, and new objects enter the list through Impl::adopt. The
// file also prepares render output: layer names are checked, images are described, and files are
// written either at once by writeOutput or by beginOutput followed by finishOutput.
std::string inQuotes(std::string_view s) {
  std::string text;
  text.reserve(s.size() + 2);
  text.push_back('"');
  text.append(s);
  text.push_back('"');
  return text;
}

namespace {

/// The capture date as OpenEXR writes it, local time "YYYY:MM:DD hh:mm:ss", and the seconds
/// from local time to UTC that go with it.
std::pair<std::string, float> captureDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  // tm_gmtoff counts seconds east of UTC, so its sign is turned: at UTC+2 it is 7200 and the pair
  // carries -7200, which added to the local time gives UTC.
  return {text, static_cast<float>(-local.tm_gmtoff)};
}

}  // namespace

// Images, classes and instances are matched by position, so the lists must be in the same order,
// as enabledElements and enabledClasses give them. The loop stops at the shorter of images and
// classes.
void describeImages(std::vector<mentalray::Image>& images, const scene::Camera& camera,
                    const std::vector<const ClassInfo*>& classes,
                    const std::vector<mentalray::ShaderInstance>* instances, const OutputOptions& output,
                    const scene::Scene& scene, bool scanline) {
  LayerContext context;
  context.scanline = scanline;
  context.framesPerSecond = scene.framesPerSecond();
  context.metresPerUnit = scene.metresPerUnit();
  context.orthographic = camera.orthographic;
  for (std::size_t i = 0; i < images.size() && i < classes.size(); ++i) {
    mentalray::Image& image = images[i];
    const ClassInfo& cls = *classes[i];
    const ElementSettingsInfo* kind = elementSettingsOf(cls.classIdA, cls.classIdB);
    // An image whose class has no known settings stays as it is, without a pixelType attribute.
    if (kind == nullptr) continue;
    // An instance supplies the actual settings for the description; without one for this position,
    // only the class is described.
    image.attributes = instances != nullptr && i < instances->size()
                           ? describeLayer(*kind, cls.className, bagOf((*instances)[i]), context)
                           : describeLayerClass(*kind, cls.className, context);
    image.halfFloat =
        output.halfNormalAndCurvature && (kind->shortName == "normal" || kind->shortName == "curvature");
    image.vector = kind->shortName == "wpp" || kind->shortName == "normal" || kind->shortName == "velocity";
    // This has to follow the assignment above, which replaces the whole attribute list, and the
    // choice of halfFloat, which it reports.
    image.attributes.push_back({"pixelType", std::string(image.halfFloat ? "half" : "float")});
  }
}

namespace {

/// The options of the files of a render: the codec, the naming and the standard attributes.
mentalray::ExrWriteOptions exrWriteOptions(const OutputOptions& output, const scene::Scene& scene) {
  mentalray::ExrWriteOptions options;
  options.compression = output.compression;
  options.layerNaming = output.layerNaming;
  options.framesPerSecond = scene.framesPerSecond();
  options.attributes.push_back({"software", std::string("Quorvane ").append(kQuorvaneVersionText)});
  const auto [date, utcOffset] = captureDate();
  options.attributes.push_back({"capDate", date});
  options.attributes.push_back({"utcOffset", utcOffset});
  options.attributes.push_back({"quorvane/frame", static_cast<float>(scene.frame())});
  options.attributes.insert(options.attributes.end(), output.attributes.begin(), output.attributes.end());
  options.plainChannels = !output.elementFiles.empty();  // the file is the element: no layer name
  return options;
}

// Element files are paired with images by position, so three files for four images are refused. An
// empty list passes, because it selects one file for all layers.
void checkElementFiles(const std::filesystem::path& exr, const OutputOptions& output, std::size_t images) {
  if (!output.elementFiles.empty() && output.elementFiles.size() != images)
    throw HostError(exr.string() + ": " + std::to_string(output.elementFiles.size()) +
                    " element files named for " + std::to_string(images) + " elements");
}

}  // namespace

// The counts are checked before any file is written, so a mismatch leaves nothing behind. The time
// and result.output are set only after every file has succeeded; a RenderError on the way becomes
// a HostError with the same text.
void writeOutput(const std::filesystem::path& exr, RenderResult& result, const OutputOptions& output,
                 const scene::Scene& scene) {
  const Clock::time_point start = Clock::now();
  const mentalray::ExrWriteOptions options = exrWriteOptions(output, scene);
  checkElementFiles(exr, output, result.images.size());
  try {
    if (output.elementFiles.empty()) {
      mentalray::writeExr(exr, result.images, result.camera, options);
    } else {
      // Each file is its image, read where it lies.
      const std::span<const mentalray::Image> all(result.images);
      for (std::size_t i = 0; i < all.size(); ++i)
        mentalray::writeExr(output.elementFiles[i], all.subspan(i, 1), result.camera, options);
    }
  } catch (const mentalray::RenderError& e) {
    throw HostError(e.what());
  }
  result.timings.exrWrite = secondsSince(start);
  result.output = exr;
}

OutputStreams beginOutput(const std::filesystem::path& exr, const std::vector<mentalray::Image>& images,
                          const scene::Camera& camera, const OutputOptions& output,
                          const scene::Scene& scene) {
  const mentalray::ExrWriteOptions options = exrWriteOptions(output, scene);
  checkElementFiles(exr, output, images.size());
  OutputStreams streams;
  if (output.elementFiles.empty()) {
    streams.files.push_back(std::make_unique<mentalray::ExrStream>(exr, images, camera, options));
  } else {
    // The files share the cores, so that together they hold the buffers of one file's compressors.
    mentalray::ExrWriteOptions share = options;
    const int cores =
        share.threads > 0 ? share.threads : static_cast<int>(std::thread::hardware_concurrency());
    // Rounded down but held at one or more: 16 cores over 6 images give 2 threads for each file,
    // and 4 cores over 6 give 1 instead of 0. The lower bound also covers hardware_concurrency
    // returning 0 when it cannot tell. The divisor is not zero, since elementFiles is not empty
    // here and checkElementFiles found the counts equal.
    share.threads = std::max(1, cores / static_cast<int>(images.size()));
    const std::span<const mentalray::Image> all(images);
    for (std::size_t i = 0; i < images.size(); ++i)
      streams.files.push_back(
          std::make_unique<mentalray::ExrStream>(output.elementFiles[i], all.subspan(i, 1), camera, share));
  }
  return streams;
}

// The clock starts here, so exrWrite covers only this closing part and not what the streams did
// during the render. The figure from writeOutput covers the whole write, so the two do not compare
// directly.
void finishOutput(const std::filesystem::path& exr, OutputStreams& streams, RenderResult& result) {
  const Clock::time_point start = Clock::now();
  try {
    for (const auto& f : streams.files) f->finish();
  } catch (const mentalray::RenderError& e) {
    throw HostError(e.what());
  }
  result.timings.exrWrite = secondsSince(start);
  result.output = exr;
}

namespace {

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// Throws on a missing symbol, so all six entry points are non-null once the constructor is past
// its resolve calls. Nothing checks Fn against the real function: each name must be paired with
// its own type.
template <typename Fn>
Fn resolve(void* library, const fs::path& path, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr)
    throw HostError(path.string() + ": not a 3ds Max plug-in: it does not export " + name);
  return reinterpret_cast<Fn>(symbol);
}

// Ignores case. Comparing sizes first keeps "Normal" from matching the start of "NormalMap", and
// bounds strncasecmp for views that have no terminator.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

/// The folder of the shared object or program that holds `address`.
fs::path folderOf(const void* address) {
  // An address that dladdr cannot place gives an empty path, which searchFolders leaves out.
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  std::error_code ec;
  // Links are resolved, so a library reached through a link is placed in the folder of the real
  // file. If that fails, the name is used as the loader reports it.
  fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
  if (ec) file = info.dli_fname;
  return file.parent_path();
}

// The order counts, because findIn takes the first hit: the folder of the binary that holds
// frameToTicks, then the program's own folder, then the lib folder beside it. For /opt/q/bin/tool
// the last two are /opt/q/bin and /opt/q/lib.
std::vector<fs::path> searchFolders() {
  std::vector<fs::path> folders;
  fs::path own = folderOf(reinterpret_cast<const void*>(&frameToTicks));
  if (!own.empty()) folders.push_back(own);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    folders.push_back(exe.parent_path());
    folders.push_back(exe.parent_path().parent_path() / "lib");
  }
  return folders;
}

// Folders come before names: the second name in the first folder wins over the first name in the
// second folder. Finding nothing gives an empty path, not an exception, so callers have to test
// for it.
fs::path findIn(std::initializer_list<const char*> names) {
  for (const fs::path& folder : searchFolders()) {
    for (const char* name : names) {
      std::error_code ec;
      if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
  }
  return {};
}

}  // namespace

fs::path findPlugin() {
  return findIn({"QuorvaneMax.dln"});
}
fs::path findShaderLibrary() {
  return findIn({"libQuorvaneMR.so", "QuorvaneMR.so"});
}

// A second has 4800 ticks, so frame 10 at 25 frames per second is 10 * 4800 / 25 = 1920. A rate
// that is not positive falls back to 160 ticks a frame, which is 30 frames per second. The range
// tests are negated so that NaN, which fails every comparison, stops at the first one and gives
// the minimum instead of reaching lround.
int frameToTicks(double frame, double framesPerSecond) {
  const double ticks = framesPerSecond > 0 ? frame * 4800.0 / framesPerSecond : frame * 160.0;
  // A time value is a 32-bit tick count: times beyond it are held at its ends.
  if (!(ticks > -2147483648.0)) return std::numeric_limits<int>::min();
  if (!(ticks < 2147483647.0)) return std::numeric_limits<int>::max();
  return static_cast<int>(std::lround(ticks));
}

Application::Impl::~Impl() {
  unload();
}

// Running this twice does no harm, since the list is emptied and library is set to null.
// Descriptors are dropped without being deleted: they are the library's objects.
void Application::Impl::unload() {
  // Elements go first, while the code that made them is still loaded.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    if (it->element != nullptr) it->element->DeleteThis();
  elements.clear();
  descriptors.clear();
  if (library != nullptr) {
    // LibShutdown is paired with a LibInitialize that succeeded, and has to run while the library
    // is still open.
    if (initialized && libShutdown != nullptr) libShutdown();
    initialized = false;
    dlclose(library);
    library = nullptr;
  }
}

// The reference points into the vector, so adding or removing an element can leave it dangling. A
// caller that changes the list must copy what it needs first.
ElementEntry& Application::Impl::entry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= elements.size())
    throw HostError("render element " + std::to_string(index) + ": no such element (the list holds " +
                    std::to_string(elements.size()) + ")");
  return elements[static_cast<std::size_t>(index)];
}

const ElementEntry& Application::Impl::entry(int index) const {
  return const_cast<Impl*>(this)->entry(index);
}

// A refused object is deleted here, so the caller has nothing to clean up after the exception. On
// success the list owns the element, and the result is its index, which is the last place.
int Application::Impl::adopt(Animatable* object, int classIndex, const std::string& what) {
  if (object == nullptr) throw HostError(what + ": the class descriptor made no object");
  // The element pointer comes from GetInterface and not from a cast of object, since the class may
  // not offer this interface at all; null says so.
  auto* element =
      static_cast<IRenderElement*>(object->GetInterface(static_cast<ULONG>(IREND_ELEM_INTERFACE)));
  if (element == nullptr) {
    object->DeleteThis();
    throw HostError(what + ": the object is not a render element");
  }
  elements.push_back({element, classIndex});
  return static_cast<int>(elements.size()) - 1;
}

std::vector<IRenderElement*> Application::Impl::enabledElements() const {
  std::vector<IRenderElement*> list;
  for (const ElementEntry& e : elements)
    if (e.element->IsEnabled()) list.push_back(e.element);
  return list;
}

// Applies the same filter as enabledElements, so entry i of both lists belongs to the same element
// as long as no enabled flag changes between the two calls. An element whose class is not found
// still takes a place, as null, which keeps the lists aligned.
std::vector<const ClassInfo*> Application::Impl::enabledClasses() const {
  std::vector<const ClassInfo*> list;
  for (const ElementEntry& e : elements) {
    if (!e.element->IsEnabled()) continue;
    const ClassInfo* info = nullptr;
    for (const ClassInfo& c : classes)
      if (c.index == e.classIndex) info = &c;
    list.push_back(info);
  }
  return list;
}

void Application::Impl::checkLayerNames(const std::vector<IRenderElement*>& list) const {
  std::vector<std::string> names;
  for (IRenderElement* e : list) {
    // A null name counts as an empty one and is refused below.
    const char* name = e->ElementName();
    names.emplace_back(name != nullptr ? name : "");
  }
  // In the order of the elements: the first fault met is the one reported.
  const auto shared = mentalray::exrSharedLayer(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string layer = mentalray::exrLayerName(names[i]);
    if (layer.empty())
      throw HostError("render element with an empty name: every element needs a name for its layer");
    // The limit applies to the name as the header stores it, not as the user typed it: a layer a/b
    // counts as 5 characters, because the '/' takes three.
    const std::size_t stored = mentalray::exrAttributeLayer(layer).size();
    if (stored > mentalray::exrMaxLayerName())
      throw HostError("render element " + inQuotes(layer.substr(0, 40) + "...") + ": its name has " +
                      std::to_string(stored) + " characters" +
                      (stored != layer.size() ? " in the file's header (a '/' or '%' takes three)" : "") +
                      "; an OpenEXR layer name holds at most " +
                      std::to_string(mentalray::exrMaxLayerName()));
    // The clash is held back until the loop reaches the element at shared->second, so an empty or
    // overlong name at an earlier place is reported first.
    if (shared && shared->second == i)
      throw HostError("render element " + inQuotes(names[i]) +
                      ": another enabled element already writes layer " + inQuotes(layer));
  }
}

Application::Application(const fs::path& plugin) : impl_(std::make_unique<Impl>()) {
  Clock::time_point start = Clock::now();
  Impl& d = *impl_;
  d.path = plugin;
  std::error_code ec;
  // The test with an error code does not throw, so a path that cannot be examined gets the same
  // message as a missing file.
  if (!fs::is_regular_file(plugin, ec)) throw HostError(plugin.string() + ": plug-in file not found");
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not at some later
  // call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded afterwards.
  d.library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (d.library == nullptr) {
    const char* why = dlerror();
    throw HostError(plugin.string() + ": cannot load the plug-in: " + (why ? why : "unknown reason"));
  }
  try {
    d.libDescription = resolve<LibDescriptionFn>(d.library, plugin, "LibDescription");
    d.libNumberClasses = resolve<LibNumberClassesFn>(d.library, plugin, "LibNumberClasses");
    d.libClassDesc = resolve<LibClassDescFn>(d.library, plugin, "LibClassDesc");
    d.libVersion = resolve<LibVersionFn>(d.library, plugin, "LibVersion");
    d.libInitialize = resolve<LibInitializeFn>(d.library, plugin, "LibInitialize");
    d.libShutdown = resolve<LibShutdownFn>(d.library, plugin, "LibShutdown");

    // The version is compared before any descriptor is used, because calling a descriptor's
    // virtual functions relies on both sides agreeing on the class layout.
    d.version = static_cast<std::uint32_t>(d.libVersion());
    if (d.version != static_cast<std::uint32_t>(VERSION_3DSMAX))
      throw HostError(plugin.string() +
                      ": the plug-in is built for another version of 3ds Max (version word " +
                      hex32(d.version) + ", this host loads " + hex32(VERSION_3DSMAX) + ")");
    const MCHAR* description = d.libDescription();
    d.description = description != nullptr ? description : "";

    int count = d.libNumberClasses();
    if (count < 0) throw HostError(plugin.string() + ": LibNumberClasses gave " + std::to_string(count));
    for (int i = 0; i < count; ++i) {
      ClassDesc* cd = d.libClassDesc(i);
      // A null descriptor keeps its slot here but gets no ClassInfo. If descriptor 1 of three is
      // null, classes holds the indices 0 and 2, so a class has to be found by its index field and
      // not by its place in classes.
      d.descriptors.push_back(cd);
      if (cd == nullptr) continue;
      ClassInfo info;
      info.index = i;
      Class_ID id = cd->ClassID();
      info.classIdA = static_cast<std::uint32_t>(id.PartA());
      info.classIdB = static_cast<std::uint32_t>(id.PartB());
      info.superClassId = static_cast<std::uint32_t>(cd->SuperClassID());
      const MCHAR* name = cd->ClassName();
      info.className = name != nullptr ? name : "";
      // Only a ClassDesc2 has an internal name. For other descriptors it stays empty, and
      // findClass goes by the class name alone.
      if (auto* cd2 = dynamic_cast<ClassDesc2*>(cd)) {
        const MCHAR* internal = cd2->InternalName();
        info.internalName = internal != nullptr ? internal : "";
      }
      const MCHAR* category = cd->Category();
      info.category = category != nullptr ? category : "";
      info.isPublic = cd->IsPublic() != 0;
      d.classes.push_back(std::move(info));
    }

    if (!d.libInitialize()) throw HostError(plugin.string() + ": the plug-in's LibInitialize failed");
    // Set only after LibInitialize succeeded, because unload decides by it whether to call
    // LibShutdown.
    d.initialized = true;
  } catch (...) {
    d.descriptors.clear();
    dlclose(d.library);
    // impl_ is already constructed, so it is destroyed when the exception leaves this constructor,
    // and ~Impl calls unload. The null pointer keeps that from closing the library a second time.
    d.library = nullptr;
    throw;
  }
  d.loadSeconds = secondsSince(start);
}

Application::~Application() = default;

const fs::path& Application::pluginPath() const {
  return impl_->path;
}
const std::string& Application::pluginDescription() const {
  return impl_->description;
}
std::uint32_t Application::pluginVersion() const {
  return impl_->version;
}
const std::vector<ClassInfo>& Application::classes() const {
  return impl_->classes;
}
double Application::pluginLoadSeconds() const {
  return impl_->loadSeconds;
}

// The first match in class order wins, by class name or internal name. Without the test for an
// empty internal name, an empty argument would match any class that has none. The pointer refers
// into the class list, so the caller must not delete it.
const ClassInfo* Application::findClass(std::string_view name) const {
  for (const ClassInfo& c : impl_->classes)
    if (sameName(c.className, name) || (!c.internalName.empty() && sameName(c.internalName, name))) return &c;
  return nullptr;
}

// The search covers classes of every kind, while the list in the message names render elements
// only. A name that belongs to another kind of class is therefore found here and refused by the
// overload below.
int Application::addElement(std::string_view className) {
  const ClassInfo* info = findClass(className);
  if (info == nullptr) {
    std::string known;
    for (const ClassInfo& c : impl_->classes)
      if (c.superClassId == RENDER_ELEMENT_CLASS_ID)
        known +=
            (known.empty() ? "" : ", ") + inQuotes(c.internalName.empty() ? c.className : c.internalName);
    throw HostError("render element class " + inQuotes(className) +
                    ": the plug-in has no such class (known: " + (known.empty() ? "none" : known) + ")");
  }
  return addElement(info->index);
}

int Application::addElement(int classIndex) {
  Impl& d = *impl_;
  const ClassInfo* info = nullptr;
  for (const ClassInfo& c : d.classes)
    if (c.index == classIndex) info = &c;
  if (info == nullptr)
    throw HostError("class index " + std::to_string(classIndex) + ": the plug-in has no such class");
  std::string what = "render element class " + inQuotes(info->className);
  if (info->superClassId != RENDER_ELEMENT_CLASS_ID) throw HostError(what + ": not a render element class");
  // The descriptor is not null, since a ClassInfo is recorded only for one that exists. FALSE says
  // that the object is not being made for a load from a file. The untyped result is read as
  // Animatable, and adopt finds the element interface from there.
  void* made = d.descriptors[static_cast<std::size_t>(classIndex)]->Create(FALSE);
  return d.adopt(static_cast<Animatable*>(made), classIndex, what);
}

// The clone goes to the end of the list, not next to its source, and the result is its new index.
int Application::cloneElement(int index) {
  Impl& d = *impl_;
  ElementEntry& source = d.entry(index);
  std::string what = "render element " + inQuotes(source.element->ElementName());
  HostRemapDir remap;
  ReferenceTarget* clone = remap.CloneRef(source.element);
  if (clone == nullptr) throw HostError(what + ": the element cannot be cloned");
  // source refers into the list, and the push_back in adopt may move it, so nothing may be read
  // through source after that call.
  int classIndex = source.classIndex;
  return d.adopt(clone, classIndex, what);
}

// After removing index 2, a kept element at position 4 moves to 3, while one at position 2 stays
// and now stands before the element that was at 3.
void Application::removeElement(int index) {
  Impl& d = *impl_;
  // This is a copy, because erase overwrites or ends the entry that the reference points to, and
  // the pointer is still needed for DeleteThis. The element leaves the list first, so the list
  // does not hold a deleted object.
  ElementEntry e = d.entry(index);
  d.elements.erase(d.elements.begin() + index);
  // Elements kept from a scene file stay before the element they stood before.
  for (Impl::Kept& k : d.kept)
    if (k.position > index) --k.position;
  e.element->DeleteThis();
}

int Application::elementCount() const {
  return static_cast<int>(impl_->elements.size());
}

const ClassInfo& Application::elementClass(int index) const {
  int classIndex = impl_->entry(index).classIndex;
  for (const ClassInfo& c : impl_->classes)
    if (c.index == classIndex) return c;
  throw HostError("render element " + std::to_string(index) + ": its class is gone");
}

std::string Application::elementName(int index) const {
  const MCHAR* name = impl_->entry(index).element->ElementName();
  return name != nullptr ? name : "";
}

void Application::setElementName(int index, std::string_view name) {
  // A view need not end in a terminator, and SetElementName takes a C string, so the text is
  // copied first.
  std::string text(name);
  impl_->entry(index).element->SetElementName(text.c_str());
}

bool Application::elementEnabled(int index) const {
  return impl_->entry(index).element->IsEnabled() != 0;
}

void Application::setElementEnabled(int index, bool enabled) {
  impl_->entry(index).element->SetEnabled(enabled ? TRUE : FALSE);
}

std::string Application::elementBitmap(int index) const {
  // Starting from null makes an element that sets no bitmap come out as an empty file name.
  PBBitmap* bitmap = nullptr;
  impl_->entry(index).element->GetPBBitmap(bitmap);
  return bitmap != nullptr ? std::string(bitmap->fileName.data()) : std::string();
}

void Application::setElementBitmap(int index, std::string_view file) {
  PBBitmap bitmap;
  bitmap.fileName = std::string(file).c_str();
  // The bitmap is a local object and is gone when this method returns, so the element has to copy
  // what it wants to keep and not hold on to the pointer.
  PBBitmap* given = &bitmap;
  impl_->entry(index).element->SetPBBitmap(given);
}

// The pointer is lent: the list still owns the element, and removeElement or unload deletes it.
// Callers must neither delete it nor use it after that.
IRenderElement* Application::element(int index) const {
  return impl_->entry(index).element;
}

}  // namespace quorvane::max
