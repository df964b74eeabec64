/*
 * Starts the command line as a child process through the shell and reads back what it leaves
 * behind: exit status, both output streams and EXR pixels. A run's streams go to files in a
 * temporary folder that lives only for the call, so they are copied into strings before it
 * returns. The two EXR readers load the whole data window as floats, one grouped into RGBA layers,
 * the other channel by channel.
 */
#include "CliRunner.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quorvane::e2e {

namespace fs = std::filesystem;

namespace {

// Nothing is special to the shell inside single quotes except the quote itself, which closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

fs::path examplesDir() {
  return QUORVANE_EXAMPLES_DIR;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The process id separates test processes running at once, the counter the folders within one
  // process. Ids are reused, so a leftover folder of the same name is emptied first.
  path_ = fs::temp_directory_path() /
          ("quorvane-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CliResult runCli(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  TempDir capture;
  std::string command;
  for (const auto& assignment : environment) {
    // The name and '=' stay unquoted, or the shell would take the word for the command to run.
    // Each entry needs its '='.
    const auto eq = assignment.find('=');
    command += assignment.substr(0, eq + 1) + shellQuote(assignment.substr(eq + 1)) + " ";
  }
  command += shellQuote(QUORVANE_CLI);
  for (const auto& arg : args) command.append(" ").append(shellQuote(arg));
  command.append(" >").append(shellQuote((capture / "out").string()));
  command.append(" 2>").append(shellQuote((capture / "err").string()));
  command.append(" </dev/null");
  const int status = std::system(command.c_str());
  CliResult result;
  // A signal is reported the shell's way, as 128 plus its number: 11 gives 139.
  result.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  result.out = readText(capture / "out");
  result.err = readText(capture / "err");
  return result;
}

ExrFile readExr(const fs::path& file) {
  Imf::InputFile input(file.string().c_str());
  const Imath::Box2i window = input.header().dataWindow();
  const int width = window.max.x - window.min.x + 1;
  const int height = window.max.y - window.min.y + 1;

  std::set<std::string> names;
  input.header().channels().layers(names);
  // A file that is one element (--split) holds plain R, G, B, A; its attributes name the element.
  std::string plainLayer;
  if (names.empty() && input.header().channels().findChannel("R") != nullptr) {
    for (auto a = input.header().begin(); a != input.header().end() && plainLayer.empty(); ++a) {
      const std::string attribute = a.name();
      // The prefix is 9 characters long, so "quorvane/Velocity/mode" gives "Velocity", while
      // "quorvane/frame" has no second slash and is passed over.
      const std::size_t slash =
          attribute.rfind("quorvane/", 0) == 0 ? attribute.find('/', 9) : std::string::npos;
      if (slash != std::string::npos) plainLayer = attribute.substr(9, slash - 9);
    }
    if (!plainLayer.empty()) names.insert(plainLayer);
  }
  ExrFile exr;
  Imf::FrameBuffer frame;
  for (const auto& name : names) {
    exr.layerNames.push_back(name);
    Layer& layer = exr.layers[name];
    layer.width = width;
    layer.height = height;
    // Sized before its address goes into the frame buffer, which keeps raw pointers; map entries
    // stay put as further layers are added.
    layer.pixels.assign(static_cast<std::size_t>(width) * height, {0, 0, 0, 0});
    const char* channels[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
      // OpenEXR finds a pixel at base + x * xStride + y * yStride in data window coordinates, so
      // the base is moved back by the window's corner. With corner (2, 3) and width 10 that is 32
      // pixels, or 512 bytes.
      char* base =
          reinterpret_cast<char*>(&layer.pixels[0][c]) -
          (static_cast<std::ptrdiff_t>(window.min.x) + static_cast<std::ptrdiff_t>(window.min.y) * width) *
              static_cast<std::ptrdiff_t>(sizeof(float) * 4);
      frame.insert(name == plainLayer ? std::string(channels[c]) : name + "." + channels[c],
                   Imf::Slice(Imf::FLOAT, base, sizeof(float) * 4, sizeof(float) * 4 * width));
    }
  }
  input.setFrameBuffer(frame);
  input.readPixels(window.min.y, window.max.y);
  return exr;
}

std::map<std::string, std::vector<float>> readChannels(const fs::path& file) {
  Imf::InputFile in(file.c_str());
  const Imath::Box2i w = in.header().dataWindow();
  const long width = w.max.x - w.min.x + 1, height = w.max.y - w.min.y + 1;
  std::map<std::string, std::vector<float>> channels;
  Imf::FrameBuffer fb;
  for (auto c = in.header().channels().begin(); c != in.header().channels().end(); ++c) {
    std::vector<float>& v = channels[c.name()];
    v.assign(static_cast<std::size_t>(width * height), 0.0f);
    // The same shift as in readExr, counted here in floats because each channel has its own
    // tightly packed vector.
    fb.insert(c.name(),
              Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data() - (w.min.x + w.min.y * width)),
                         sizeof(float), sizeof(float) * static_cast<std::size_t>(width)));
  }
  in.setFrameBuffer(fb);
  in.readPixels(w.min.y, w.max.y);
  return channels;
}

}  // namespace quorvane::e2e
