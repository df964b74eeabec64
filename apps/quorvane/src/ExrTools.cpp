#include "ExrTools.h"

#include "Errors.h"
#include "Frames.h"
#include "OutputFile.h"

#include <ImfAttribute.h>
#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfOutputFile.h>
#include <ImfRationalAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>
#include <quorvane/mentalray/ExrDescriptorStream.h>
#include <quorvane/mentalray/Renderer.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

std::string boxText(const Imath::Box2i& b) {
  char text[96];
  std::snprintf(text, sizeof text, "(%d, %d) - (%d, %d)", b.min.x, b.min.y, b.max.x, b.max.y);
  return text;
}

const char* compressionText(Imf::Compression c) {
  switch (c) {
    case Imf::NO_COMPRESSION:
      return "none";
    case Imf::RLE_COMPRESSION:
      return "rle";
    case Imf::ZIPS_COMPRESSION:
      return "zips";
    case Imf::ZIP_COMPRESSION:
      return "zip";
    case Imf::PIZ_COMPRESSION:
      return "piz";
    case Imf::PXR24_COMPRESSION:
      return "pxr24";
    case Imf::B44_COMPRESSION:
      return "b44";
    case Imf::B44A_COMPRESSION:
      return "b44a";
    case Imf::DWAA_COMPRESSION:
      return "dwaa";
    case Imf::DWAB_COMPRESSION:
      return "dwab";
    default:
      return "other";
  }
}

std::string valueText(const Imf::Attribute& a) {
  std::ostringstream s;
  if (const auto* v = dynamic_cast<const Imf::StringAttribute*>(&a)) return v->value();
  if (const auto* v = dynamic_cast<const Imf::IntAttribute*>(&a)) return std::to_string(v->value());
  if (const auto* v = dynamic_cast<const Imf::FloatAttribute*>(&a)) {
    s << v->value();
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::V3fAttribute*>(&a)) {
    s << "(" << v->value().x << ", " << v->value().y << ", " << v->value().z << ")";
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::V2fAttribute*>(&a)) {
    s << "(" << v->value().x << ", " << v->value().y << ")";
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::V3iAttribute*>(&a)) {
    s << "(" << v->value().x << ", " << v->value().y << ", " << v->value().z << ")";
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::V2iAttribute*>(&a)) {
    s << "(" << v->value().x << ", " << v->value().y << ")";
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::DoubleAttribute*>(&a)) {
    s << v->value();
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::Box2iAttribute*>(&a)) return boxText(v->value());
  if (const auto* v = dynamic_cast<const Imf::RationalAttribute*>(&a)) {
    s << v->value().n << "/" << v->value().d << " (" << static_cast<double>(v->value()) << ")";
    return s.str();
  }
  if (const auto* v = dynamic_cast<const Imf::M44fAttribute*>(&a)) {
    for (int i = 0; i < 4; ++i) {
      s << (i == 0 ? "[" : " [");
      for (int j = 0; j < 4; ++j) s << (j ? " " : "") << v->value()[i][j];
      s << "]";
    }
    return s.str();
  }
  return std::string("(") + a.typeName() + ")";
}

const char* pixelTypeText(Imf::PixelType t) {
  return t == Imf::HALF ? "half" : t == Imf::FLOAT ? "float" : "uint";
}

/// One attribute as `info` prints it: its name, its OpenEXR type and its value.
struct AttributeLine {
  std::string name, type, value;
};

AttributeLine lineOf(std::string name, const Imf::Attribute& a) {
  return {std::move(name), a.typeName(), valueText(a)};
}

/// A block of attributes in three columns, each as wide as its longest entry.
void printColumns(std::ostringstream& out, const std::vector<AttributeLine>& lines) {
  std::size_t nameWidth = 0, typeWidth = 0;
  for (const AttributeLine& l : lines) {
    nameWidth = std::max(nameWidth, l.name.size());
    typeWidth = std::max(typeWidth, l.type.size());
  }
  for (const AttributeLine& l : lines) {
    out << "  " << l.name << std::string(nameWidth - l.name.size() + 2, ' ') << l.type
        << std::string(typeWidth - l.type.size() + 2, ' ') << l.value << "\n";
  }
}

std::unique_ptr<Imf::InputFile> openExr(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) throw CommandError(file.string() + ": file not found");
  if (fs::is_directory(file, ec)) throw CommandError(file.string() + ": is a directory, not an EXR file");
  // A FIFO or a device is never opened: reading one may never end.
  if (!fs::is_regular_file(file, ec))
    throw CommandError(file.string() + ": is not a regular file; name an EXR file");
  try {
    return std::make_unique<Imf::InputFile>(file.c_str());
  } catch (const std::exception& e) {
    throw CommandError(file.string() + ": not a readable OpenEXR file: " + e.what());
  }
}

/// The first lines of `info`: the frame's size, the codec and the windows.
void printFrame(std::ostringstream& out, const fs::path& file, const Imf::Header& h) {
  const Imath::Box2i& dw = h.dataWindow();
  const Imath::Box2i& disp = h.displayWindow();
  out << file.string() << ": " << (disp.max.x - disp.min.x + 1) << " x " << (disp.max.y - disp.min.y + 1)
      << ", " << compressionText(h.compression()) << " compression\n";
  out << "  display window  " << boxText(disp) << "\n";
  out << "  data window     " << boxText(dw);
  if (dw != disp) out << "  (a region of the frame)";
  out << "\n";
}

/// The attributes that printFrame and the layers' channels already show.
bool shownWithTheFrame(const std::string& name) {
  return name == "channels" || name == "compression" || name == "dataWindow" || name == "displayWindow" ||
         name == "lineOrder" || name == "screenWindowCenter" || name == "screenWindowWidth" ||
         name == "pixelAspectRatio";
}

/// Each layer's channels as "R:float", by layer: the part of a channel name before its last '.'.
using LayerChannels = std::map<std::string, std::vector<std::string>>;

LayerChannels layerChannelsOf(const Imf::Header& h) {
  LayerChannels layers;
  for (auto c = h.channels().begin(); c != h.channels().end(); ++c) {
    const std::string name = c.name();
    const std::size_t dot = name.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : name.substr(0, dot);
    layers[layer].push_back((dot == std::string::npos ? name : name.substr(dot + 1)) + ":" +
                            pixelTypeText(c.channel().type));
  }
  return layers;
}

/// In "quorvane/<layer>/<key>", where the layer's part ends: at the first '/' after the prefix, a
/// '/' or '%' of the layer's own written as "%2F" and "%25". npos for any other name.
std::size_t layerPartEnd(const std::string& name) {
  return name.rfind("quorvane/", 0) == 0 ? name.find('/', 9) : std::string::npos;
}

/// A file that is one element (--split) holds plain channels; its attributes still name the
/// element's layer, which then stands for the unnamed one.
std::optional<std::string> plainLayerOf(const Imf::Header& h, const LayerChannels& layers) {
  if (layers.size() != 1 || layers.count("") != 1) return std::nullopt;
  std::set<std::string> named;
  for (auto a = h.begin(); a != h.end(); ++a) {
    const std::string name = a.name();
    const std::size_t slash = layerPartEnd(name);
    if (slash == std::string::npos) continue;
    if (const auto layer = mentalray::exrLayerOfAttribute(std::string_view(name).substr(9, slash - 9)))
      named.insert(*layer);
  }
  if (named.size() == 1 && !named.begin()->empty()) return *named.begin();
  return std::nullopt;
}

/// The layer whose description an attribute is part of, and its key there; none for an attribute
/// of the whole file.
std::optional<std::pair<std::string, std::string>> describedPlace(
    const std::string& name, const LayerChannels& layers, const std::optional<std::string>& plainLayer) {
  const std::size_t slash = layerPartEnd(name);
  if (slash == std::string::npos) return std::nullopt;
  if (const auto layer = mentalray::exrLayerOfAttribute(std::string_view(name).substr(9, slash - 9))) {
    if (plainLayer && *layer == *plainLayer) return std::pair(std::string(), name.substr(slash + 1));
    if (!layer->empty() && layers.count(*layer) > 0) return std::pair(*layer, name.substr(slash + 1));
    return std::nullopt;
  }
  // A file written before layer parts were encoded: its layer names as they are.
  for (const auto& [layer, channels] : layers) {
    const std::string prefix = "quorvane/" + layer + "/";
    if (!layer.empty() && name.rfind(prefix, 0) == 0) return std::pair(layer, name.substr(prefix.size()));
  }
  return std::nullopt;
}

/// One layer: its name and channels, then its description in reading order, what the layer is
/// before what its channels mean.
void printLayer(std::ostringstream& out, const std::string& layer, const std::vector<std::string>& channels,
                const std::optional<std::string>& plainLayer, std::vector<AttributeLine> items) {
  if (layer.empty() && plainLayer)
    out << "layer \"" << *plainLayer << "\" (the file's plain channels):";
  else
    out << "layer \"" << layer << "\":";
  for (const std::string& c : channels) out << " " << c;
  out << "\n";
  static const char* const kOrder[] = {
      "class",    "classId",    "kind",   "renderer", "description", "space", "units", "metresPerUnit",
      "encoding", "convention", "metric", "R",        "G",           "B",     "A",     "background"};
  std::stable_sort(items.begin(), items.end(), [](const AttributeLine& a, const AttributeLine& b) {
    auto rank = [](const std::string& key) {
      for (std::size_t i = 0; i < std::size(kOrder); ++i)
        if (key == kOrder[i]) return static_cast<int>(i);
      return static_cast<int>(std::size(kOrder));
    };
    return rank(a.name) < rank(b.name);
  });
  printColumns(out, items);
}

/// The "quorvane/" attributes that describe a part's elements, each by type and value: a part
/// written with settings as text does not match one with numbers. The frame is compared apart.
std::map<std::string, std::string> describedAttributes(const Imf::Header& h) {
  std::map<std::string, std::string> values;
  for (auto a = h.begin(); a != h.end(); ++a) {
    const std::string name = a.name();
    if (name.rfind("quorvane/", 0) == 0 && name != "quorvane/frame")
      values[name] = std::string(a.attribute().typeName()).append(" ").append(valueText(a.attribute()));
  }
  return values;
}

bool sameChannels(const Imf::Header& x, const Imf::Header& y) {
  auto a = x.channels().begin();
  auto b = y.channels().begin();
  for (; a != x.channels().end() && b != y.channels().end(); ++a, ++b)
    if (std::string(a.name()) != b.name() || a.channel().type != b.channel().type) return false;
  return a == x.channels().end() && b == y.channels().end();
}

using Parts = std::vector<std::unique_ptr<Imf::InputFile>>;

/// Every part shows the frame of the first: the same display window, channels, descriptions and
/// frame number.
void checkPartsMatch(const Parts& inputs, const std::vector<fs::path>& parts) {
  const Imf::Header& first = inputs.front()->header();
  const auto firstDescribed = describedAttributes(first);
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    const Imf::Header& h = inputs[i]->header();
    const std::string what = parts[i].string() + ": does not match " + parts[0].string();
    if (h.displayWindow() != first.displayWindow()) throw CommandError(what + " (another frame size)");
    if (!sameChannels(first, h)) throw CommandError(what + " (other layers or channel types)");
    if (describedAttributes(h) != firstDescribed) throw CommandError(what + " (other element settings)");
    const auto* fa = first.findTypedAttribute<Imf::FloatAttribute>("quorvane/frame");
    const auto* fb = h.findTypedAttribute<Imf::FloatAttribute>("quorvane/frame");
    if ((fa == nullptr) != (fb == nullptr) || (fa && fb && fa->value() != fb->value()))
      throw CommandError(what + " (another frame)");
  }
}

/// The parts tile the frame of `framePixels` pixels: each lies inside it, none overlaps another
/// and together they cover it.
void checkPartsTile(const Parts& inputs, const std::vector<fs::path>& parts, const fs::path& output,
                    long long framePixels) {
  const Imath::Box2i display = inputs.front()->header().displayWindow();
  long long covered = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Imath::Box2i a = inputs[i]->header().dataWindow();
    if (a.min.x < display.min.x || a.min.y < display.min.y || a.max.x > display.max.x ||
        a.max.y > display.max.y || a.min.x > a.max.x || a.min.y > a.max.y)
      throw CommandError(parts[i].string() + ": the data window " + boxText(a) + " is not inside the frame " +
                         boxText(display));
    covered += static_cast<long long>(a.max.x - a.min.x + 1) * (a.max.y - a.min.y + 1);
    for (std::size_t j = 0; j < i; ++j) {
      const Imath::Box2i b = inputs[j]->header().dataWindow();
      if (a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y)
        throw CommandError(parts[i].string() + ": overlaps " + parts[j].string() + " (data windows " +
                           boxText(a) + " and " + boxText(b) + ")");
    }
  }
  if (covered != framePixels)
    throw CommandError(output.string() + ": the parts cover " + std::to_string(covered) + " of the frame's " +
                       std::to_string(framePixels) + " pixels: a part is missing");
}

}  // namespace

std::string describeExrFile(const fs::path& file) {
  const std::unique_ptr<Imf::InputFile> in = openExr(file);
  const Imf::Header& h = in->header();
  std::ostringstream out;
  printFrame(out, file, h);
  const LayerChannels layers = layerChannelsOf(h);
  const std::optional<std::string> plainLayer = plainLayerOf(h, layers);
  std::map<std::string, std::vector<AttributeLine>> described;
  std::vector<AttributeLine> general;
  for (auto a = h.begin(); a != h.end(); ++a) {
    const std::string name = a.name();
    if (shownWithTheFrame(name)) continue;
    if (const auto place = describedPlace(name, layers, plainLayer))
      described[place->first].push_back(lineOf(place->second, a.attribute()));
    else
      general.push_back(lineOf(name, a.attribute()));
  }
  printColumns(out, general);
  for (const auto& [layer, channels] : layers) printLayer(out, layer, channels, plainLayer, described[layer]);
  return out.str();
}

void mergeExrParts(const fs::path& output, const std::vector<fs::path>& parts) {
  if (parts.empty()) throw UsageError("merge: name the parts to join");
  if (output.empty()) throw UsageError("merge: the output file name is empty");
  // The parts are the run's inputs: none of them, under any name, is the output.
  runFiles().begin("merge");
  for (const fs::path& p : parts) runFiles().addInput(p, "the part");
  checkOutputTarget(output);
  requireExrName(output.string(), "merge");
  std::vector<std::unique_ptr<Imf::InputFile>> inputs;
  for (const fs::path& p : parts) inputs.push_back(openExr(p));
  const Imf::Header& first = inputs.front()->header();
  const Imath::Box2i display = first.displayWindow();
  const long long fullW = static_cast<long long>(display.max.x) - display.min.x + 1,
                  fullH = static_cast<long long>(display.max.y) - display.min.y + 1;
  if (fullW < 1 || fullH < 1 || fullW > INT_MAX || fullH > INT_MAX)
    throw CommandError(parts[0].string() + ": a frame of " + std::to_string(fullW) + " x " +
                       std::to_string(fullH) + " pixels cannot be merged");

  checkPartsMatch(inputs, parts);
  checkPartsTile(inputs, parts, output, fullW * fullH);

  // One buffer per channel over the whole frame, each part read into its place.
  Imf::Header header = first;
  header.dataWindow() = display;
  std::vector<std::string> names;
  std::vector<Imf::PixelType> types;
  for (auto c = first.channels().begin(); c != first.channels().end(); ++c) {
    names.emplace_back(c.name());
    types.push_back(c.channel().type);
  }
  // What the frame's buffers take, checked against what the machine has before any is made, as a
  // render checks its images: four bytes per channel and pixel, counted as RGBA float layers.
  try {
    mentalray::checkImageMemory(static_cast<int>(fullW), static_cast<int>(fullH), (names.size() + 3) / 4);
  } catch (const mentalray::RenderError& e) {
    throw CommandError(output.string() + ": merging " + std::to_string(names.size()) +
                       " channels: " + e.what());
  }
  // Every channel keeps its own pixel type, four bytes a pixel (a half in the first two): the
  // values go from the parts to the file as they are, bit for bit.
  std::vector<std::vector<std::uint32_t>> store(
      names.size(), std::vector<std::uint32_t>(static_cast<std::size_t>(fullW * fullH)));
  auto frameBuffer = [&]() {
    Imf::FrameBuffer fb;
    for (std::size_t c = 0; c < names.size(); ++c)
      fb.insert(names[c],
                Imf::Slice::Make(types[c], store[c].data(), display, 4, static_cast<std::size_t>(fullW) * 4));
    return fb;
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    try {
      inputs[i]->setFrameBuffer(frameBuffer());
      const Imath::Box2i dw = inputs[i]->header().dataWindow();
      inputs[i]->readPixels(dw.min.y, dw.max.y);
    } catch (const std::exception& e) {
      throw CommandError(parts[i].string() + ": cannot read the pixels: " + e.what());
    }
  }

  OutputFile file(output, "the merged file");
  try {
    mentalray::ExrDescriptorStream stream(file.descriptor(), file.target().string());
    Imf::OutputFile out(stream, header);
    out.setFrameBuffer(frameBuffer());
    out.writePixels(static_cast<int>(fullH));
  } catch (const std::exception& e) {
    file.fail(e.what());
  }
  file.commit();
}

Subcommand addInfoCommand(CLI::App& app) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("info", "Print what an EXR's header says of its layers");
  command->add_option("file", *file, "The OpenEXR file")->required();
  return {command, [file](const fs::path&) {
            std::fputs(describeExrFile(*file).c_str(), stdout);
            return 0;
          }};
}

Subcommand addMergeCommand(CLI::App& app) {
  auto output = std::make_shared<std::string>();
  auto parts = std::make_shared<std::vector<std::string>>();
  CLI::App* command =
      app.add_subcommand("merge", "Join the region renders of one frame (--region) into one EXR");
  command->add_option("output", *output, "The OpenEXR file to write")->required();
  command->add_option("parts", *parts, "The region renders, which together cover the frame")->required();
  return {command, [output, parts](const fs::path&) {
            mergeExrParts(*output, std::vector<fs::path>(parts->begin(), parts->end()));
            return 0;
          }};
}

}  // namespace quorvane::cli
