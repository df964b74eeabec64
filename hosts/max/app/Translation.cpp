// The mental ray translator's side: shader instances made from the declaration file, the
// elements' translation into them, and their conversion into the renderer host's instances.
#include "AppInternal.h"

#include <quorvane/mentalray/ExrWriteBehind.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvane::max {

namespace fs = std::filesystem;
namespace mr = quorvane::mentalray;

namespace {

// The parameter block type for a declared parameter. An array takes the type of its items plus the
// TYPE_TAB flag, so an array of scalars becomes TYPE_FLOAT + TYPE_TAB.
int blockType(const mr::ParamDecl& p) {
  int type = TYPE_INT;
  switch (p.type) {
    case mr::ParamType::Integer:
      type = TYPE_INT;
      break;
    case mr::ParamType::Scalar:
      type = TYPE_FLOAT;
      break;
    case mr::ParamType::Boolean:
      type = TYPE_BOOL;
      break;
    case mr::ParamType::Vector:
      type = TYPE_POINT3;
      break;
    case mr::ParamType::Color:
      type = TYPE_RGBA;
      break;
    case mr::ParamType::String:
      type = TYPE_STRING;
      break;
  }
  return p.isArray ? type + TYPE_TAB : type;
}

/// A shader instance as the translator hands it to an element: its name and a parameter
/// block with one parameter per declared parameter, named as declared.
class HostShader : public imrShader {
 public:
  // The block's parameters are made in declaration order, because toInstance uses a parameter's
  // place in the declaration as its ParamID. Reordering or skipping one here would make it read
  // the wrong values.
  HostShader(std::string name, const mr::ShaderDeclaration& declaration)
      : name_(std::move(name)), declaration_(declaration) {
    std::vector<BlockParam> declared;
    declared.reserve(declaration.params.size());
    for (const mr::ParamDecl& p : declaration.params) declared.push_back({p.name, blockType(p), 0, {}});
    block_ = CreateParameterBlockFromParams(0, declaration.name, declared);
  }
  ~HostShader() override {
    if (block_ != nullptr) block_->DeleteThis();
  }
  // The destructor releases the block, so a copy would release the same block a second time.
  HostShader(const HostShader&) = delete;
  HostShader& operator=(const HostShader&) = delete;

  const MCHAR* GetName() override { return name_.c_str(); }
  IParamBlock2* GetParametersParamBlock() override { return block_; }
  const mr::ShaderDeclaration& declaration() const { return declaration_; }

  /// The instance in the renderer host's form: counts and values taken from the block.
  mr::ShaderInstance toInstance() const {
    // Walks the declaration, not the block. Single parameters are set by name, array items by
    // parameter index and item index.
    mr::ShaderInstance instance(name_, declaration_);
    for (int i = 0; i < static_cast<int>(declaration_.params.size()); ++i) {
      const mr::ParamDecl& p = declaration_.params[static_cast<std::size_t>(i)];
      auto id = static_cast<ParamID>(i);
      // An empty array gives 0, so its count is still set but the loop over the items does
      // nothing.
      int count = p.isArray ? block_->Count(id) : 1;
      if (p.isArray) instance.setArrayCount(i, count);
      for (int j = 0; j < count; ++j) {
        Interval valid = FOREVER;
        switch (p.type) {
          case mr::ParamType::Integer:
          // Both kinds are read from the block as int. For a Boolean, any value other than 0
          // becomes true.
          case mr::ParamType::Boolean: {
            int v = 0;
            block_->GetValue(id, 0, v, valid, j);
            if (p.type == mr::ParamType::Boolean) {
              if (p.isArray)
                instance.setBoolean(i, j, v != 0);
              else
                instance.setBoolean(p.name, v != 0);
            } else if (p.isArray) {
              instance.setInteger(i, j, v);
            } else {
              instance.setInteger(p.name, v);
            }
            break;
          }
          case mr::ParamType::Scalar: {
            float v = 0;
            block_->GetValue(id, 0, v, valid, j);
            if (p.isArray)
              instance.setScalar(i, j, v);
            else
              instance.setScalar(p.name, v);
            break;
          }
          case mr::ParamType::Vector: {
            Point3 v;
            block_->GetValue(id, 0, v, valid, j);
            if (p.isArray)
              instance.setVector(i, j, {v.x, v.y, v.z});
            else
              instance.setVector(p.name, {v.x, v.y, v.z});
            break;
          }
          case mr::ParamType::Color:
          case mr::ParamType::String:
            // No element writes these; the renderer keeps its zero values.
            break;
        }
      }
    }
    return instance;
  }

 private:
  std::string name_;
  // Held by reference: the list of declarations must outlive the shader.
  const mr::ShaderDeclaration& declaration_;
  ParamBlock2* block_ = nullptr;
};

/// The translator's shader creation: instances of the declarations of one file.
class HostShaderCreation : public imrShaderCreation {
 public:
  explicit HostShaderCreation(const std::vector<mr::ShaderDeclaration>& declarations)
      : declarations_(declarations) {}

  // Makes a new instance on each successful call, even for a declaration already used, so elements
  // that share a declaration still get separate parameter blocks. The instances belong to this
  // object and die with it; the caller gets a plain pointer.
  imrShader* CreateShader(const MCHAR* declarationName, const MCHAR* shaderName) override {
    // Noted before the search, so that translate can name the missing declaration in its error.
    lastAsked_ = declarationName != nullptr ? declarationName : "";
    if (declarationName == nullptr) return nullptr;
    for (const mr::ShaderDeclaration& d : declarations_) {
      if (d.name == declarationName) {
        // Each shader is held through its own pointer, so addresses already handed out stay valid
        // when the list grows.
        made_.push_back(std::make_unique<HostShader>(shaderName != nullptr ? shaderName : "", d));
        return made_.back().get();
      }
    }
    return nullptr;
  }

  // Turns the pointer an element returned back into the host's own type by comparing addresses,
  // without casting it. Null or a shader made elsewhere gives null.
  HostShader* find(imrShader* shader) const {
    for (const auto& s : made_)
      if (s.get() == shader) return s.get();
    return nullptr;
  }
  const std::string& lastAsked() const { return lastAsked_; }

 private:
  const std::vector<mr::ShaderDeclaration>& declarations_;
  std::vector<std::unique_ptr<HostShader>> made_;
  std::string lastAsked_;
};

// Adds nothing to its base; it exists because TranslateParameters has to be handed a translation
// object.
class HostTranslation : public imrTranslation {};

// Reads and parses the whole file. Parse errors leave as HostError, and a file without any
// declaration is an error too, so a returned list has at least one entry.
std::vector<mr::ShaderDeclaration> readDeclarations(const fs::path& file) {
  std::error_code ec;
  if (file.empty())
    throw HostError("shader declaration file: none given and none found beside the shader library");
  if (!fs::is_regular_file(file, ec)) throw HostError(file.string() + ": shader declaration file not found");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw HostError(file.string() + ": cannot read the shader declaration file");
  try {
    std::vector<mr::ShaderDeclaration> declarations =
        mr::ShaderDeclaration::parseText(text.str(), file.string());
    // Each declaration remembers the file it came from.
    for (mr::ShaderDeclaration& d : declarations) d.sourceFile = file;
    if (declarations.empty()) throw HostError(file.string() + ": the file declares no shader");
    return declarations;
  } catch (const mr::RenderError& e) {
    throw HostError(e.what());
  }
}

/// The images named after their elements and described for the file.
void nameAndDescribe(std::vector<mr::Image>& images, const scene::Camera& camera,
                     const std::vector<std::string>& elementNames,
                     const std::vector<const ClassInfo*>& classes,
                     const std::vector<mr::ShaderInstance>& instances, const OutputOptions& output,
                     const scene::Scene& scene) {
  for (std::size_t i = 0; i < images.size() && i < elementNames.size(); ++i) images[i].name = elementNames[i];
  describeImages(images, camera, classes, &instances, output, scene, false);
}

}  // namespace

// Keeps the declarations of the last file only. The same path is answered from memory; another
// path replaces the list, which ends the life of references into the earlier one. If reading
// fails, the exception comes before the assignment and the earlier list stays.
const std::vector<mr::ShaderDeclaration>& Application::Impl::declarationsOf(const fs::path& file) {
  if (declarations.empty() || declarationsFile != file) {
    declarations = readDeclarations(file);
    declarationsFile = file;
  }
  return declarations;
}

// Gives one instance per enabled element, in list order, or throws at the first element that can't
// be translated. For each element the order is RenderBegin, GetMRShader, TranslateParameters,
// reading the block, then ReleaseMRShader.
std::vector<mr::ShaderInstance> Application::translate(const fs::path& declarationFile, double frame,
                                                       double framesPerSecond) {
  Impl& d = *impl_;
  const std::vector<mr::ShaderDeclaration>& declarations = d.declarationsOf(declarationFile);
  std::vector<IRenderElement*> list = d.enabledElements();
  d.checkLayerNames(list);

  HostShaderCreation creation(declarations);
  HostTranslation translation;
  TimeValue t = frameToTicks(frame, framesPerSecond);
  std::vector<mr::ShaderInstance> instances;
  instances.reserve(list.size());
  for (IRenderElement* element : list) {
    std::string what = "render element " + inQuotes(element->ElementName());
    element->RenderBegin(t);
    // The cast also gives null when the element returns no interface at all, so one check covers
    // both cases.
    auto* part =
        dynamic_cast<imrShaderTranslation*>(element->GetInterface(IMRSHADERTRANSLATION_INTERFACE_ID));
    if (part == nullptr)
      throw HostError(what + ": the element cannot be rendered with mental ray (no shader translation)");
    imrShader* shader = part->GetMRShader(creation);
    // Checked before any parameters are written: toInstance needs a HostShader, and the element is
    // free to return any pointer.
    HostShader* made = creation.find(shader);
    if (made == nullptr) {
      part->ReleaseMRShader();
      // Null means that CreateShader found no such declaration or the element never got a shader;
      // a pointer that isn't null came from somewhere else.
      if (shader == nullptr)
        throw HostError(what + ": no shader instance: " + declarationFile.string() + " declares no shader " +
                        inQuotes(creation.lastAsked()));
      throw HostError(what + ": the element gave a shader instance that the translator did not make");
    }
    Interval valid = FOREVER;
    // The element writes into the block of the shader, which is the same object as made, so the
    // values are there for toInstance to read.
    part->TranslateParameters(translation, shader, t, valid);
    try {
      // The values are taken before ReleaseMRShader, while the element still holds its shader. The
      // error path below releases it as well.
      instances.push_back(made->toInstance());
    } catch (const mr::RenderError& e) {
      part->ReleaseMRShader();
      throw HostError(what + ": " + e.what());
    }
    part->ReleaseMRShader();
  }
  return instances;
}

// Translates the enabled elements, renders them through a renderer kept between calls, and writes
// the output either during the render through hooks or in one go afterwards.
RenderResult Application::renderMentalRay(scene::Scene& scene, const MentalRayOptions& options,
                                          const fs::path& exr) {
  Impl& d = *impl_;
  RenderResult result;
  result.timings.pluginLoad = d.loadSeconds;

  // The library is settled first, because the default declaration file is looked for in its
  // folder.
  fs::path library = options.shaderLibrary.empty() ? findShaderLibrary() : options.shaderLibrary;
  std::error_code ec;
  if (library.empty()) throw HostError("shader library QuorvaneMR: not found beside the host libraries");
  if (!fs::is_regular_file(library, ec)) throw HostError(library.string() + ": shader library not found");
  fs::path declarationFile =
      options.declarationFile.empty() ? library.parent_path() / "QuorvaneShader.mi" : options.declarationFile;

  std::vector<IRenderElement*> list = d.enabledElements();
  if (list.empty()) throw HostError("render: no enabled render element");

  Clock::time_point start = Clock::now();
  // A frame given in the options wins over the scene's own, and the same value is used for
  // RenderBegin and RenderEnd.
  double frame = options.render.frame.value_or(scene.frame());
  const double fps = scene.framesPerSecond();
  std::vector<mr::ShaderInstance> instances = translate(declarationFile, frame, fps);
  result.timings.translation = secondsSince(start);
  for (IRenderElement* e : list) result.elementNames.emplace_back(e->ElementName());

  // The output's files (of every layer, or of each element) are written while the images render,
  // their rows as they are finished. The files of a frame range (written while the next frame
  // renders) are written once the render is done.
  std::optional<OutputStreams> streams;
  // A copy, since the hooks are added to it and the caller's options are const. The hooks refer to
  // locals of this function, so they must not be called after it returns.
  mr::RenderOptions renderOptions = options.render;
  // Without a path, or on a write-behind thread, no hooks are set and streams stays empty; that
  // later selects the writeOutput branch.
  if (!exr.empty() && !mr::ExrWriteBehind::onThisThread()) {
    renderOptions.imagesMade = [&](std::vector<mr::Image>& images, const scene::Camera& camera) {
      // Names and descriptions have to be in place before beginOutput, which is given the images
      // to start the files.
      nameAndDescribe(images, camera, result.elementNames, d.enabledClasses(), instances, options.output,
                      scene);
      streams = beginOutput(exr, images, camera, options.output, scene);
    };
    // Relies on imagesMade having run first, since it uses streams without checking that it is
    // filled.
    renderOptions.rowsFinished = [&streams](int rows) { streams->rowsFinished(rows); };
    renderOptions.renderFailed = [&streams] { streams.reset(); };
  }
  try {
    start = Clock::now();
    // There is a first instance: the list was found not to be empty, and translate gives one per
    // element or throws.
    const mr::ShaderDeclaration& declaration = instances.front().declaration();
    // Loading is skipped when the library path, the declaration's name and its number of
    // parameters all match the renderer at hand. Changes to parameter names or types alone don't
    // cause a reload.
    if (d.renderer == nullptr || d.rendererLibrary != library ||
        d.renderer->declaration().name != declaration.name ||
        d.renderer->declaration().params.size() != declaration.params.size()) {
      // The old renderer goes before the new one is made, so the two never exist together. If the
      // constructor throws, the pointer stays null and the next call tries again.
      d.renderer.reset();
      d.renderer = std::make_unique<mr::Renderer>(library, declaration);
      d.rendererLibrary = library;
    }
    // Close to zero when the renderer was reused.
    result.timings.shaderLoad = secondsSince(start);

    start = Clock::now();
    result.images = d.renderer->render(scene, instances, renderOptions);
    result.timings.render = secondsSince(start);
    result.stats = d.renderer->lastStats();
    result.camera = result.stats.camera;
  } catch (const mr::RenderError& e) {
    // RenderEnd is called on this path, on the HostError path and after success, to match the
    // RenderBegin that translate made for each element.
    for (IRenderElement* e2 : list) e2->RenderEnd(frameToTicks(frame, fps));
    throw HostError(e.what());
  } catch (const HostError&) {
    for (IRenderElement* e2 : list) e2->RenderEnd(frameToTicks(frame, fps));
    throw;
  }
  for (IRenderElement* e : list) e->RenderEnd(frameToTicks(frame, fps));
  result.framesPerSecond = fps;
  // The hooks have already named and described the images and begun the files, so only the finish
  // is left. Otherwise both steps are done below, from the complete images.
  if (streams) {
    finishOutput(exr, *streams, result);
    return result;
  }
  nameAndDescribe(result.images, result.camera, result.elementNames, d.enabledClasses(), instances,
                  options.output, scene);
  if (!exr.empty()) writeOutput(exr, result, options.output, scene);
  return result;
}

}  // namespace quorvane::max
