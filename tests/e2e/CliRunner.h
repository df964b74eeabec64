// Runs the built command line and reads the OpenEXR files it writes.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvane::e2e {

struct CliResult {
  int exitCode = -1;
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs `quorvane` with the arguments (each quoted for the shell) and the extra environment
/// assignments ("NAME=value") in front.
CliResult runCli(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

std::filesystem::path examplesDir();

/// A folder of its own under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeText(const std::filesystem::path& file, const std::string& text);
std::string readText(const std::filesystem::path& file);

/// One layer of an EXR: RGBA floats, rows from the top.
struct Layer {
  int width = 0, height = 0;
  std::vector<std::array<float, 4>> pixels;
  const std::array<float, 4>& at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

struct ExrFile {
  std::vector<std::string> layerNames;  ///< in the file's order (sorted by name)
  std::map<std::string, Layer> layers;
};

/// Reads every "<layer>.R/G/B/A" channel group of a single-part EXR; a file of plain R, G, B, A
/// (one element) as the layer its "quorvane/<layer>/" attributes name.
ExrFile readExr(const std::filesystem::path& file);

/// Every channel of a single-part EXR as floats, by its full name, rows from the top.
std::map<std::string, std::vector<float>> readChannels(const std::filesystem::path& file);

}  // namespace quorvane::e2e
