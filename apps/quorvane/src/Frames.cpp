#include "Frames.h"

#include "Errors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

bool parseInt(std::string_view text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

/// The position and length of the last run of '#' in a file name; length 0 when there is none.
std::pair<std::size_t, std::size_t> paddingRun(const std::string& name) {
  const std::size_t last = name.rfind('#');
  if (last == std::string::npos) return {0, 0};
  std::size_t first = last;
  while (first > 0 && name[first - 1] == '#') --first;
  return {first, last - first + 1};
}

}  // namespace

std::vector<int> parseFrameRange(const std::string& text, const std::string& what) {
  const std::string usage = what + ": expected FIRST..LAST[:STEP] or one frame, got '" + text + "'";
  const std::size_t dots = text.find("..");
  int first = 0, last = 0, step = 1;
  if (dots == std::string::npos) {
    if (!parseInt(text, first)) throw UsageError(usage);
    return {first};
  }
  std::string rest = text.substr(dots + 2);
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    if (!parseInt(rest.substr(colon + 1), step)) throw UsageError(usage);
    rest = rest.substr(0, colon);
  }
  if (!parseInt(text.substr(0, dots), first) || !parseInt(rest, last)) throw UsageError(usage);
  if (step < 1) throw UsageError(what + ": the step must be 1 or more, got " + std::to_string(step));
  if (last < first)
    throw UsageError(what + ": the range " + text +
                     " is reversed: it holds no frame (the last frame comes before the first)");
  if ((static_cast<long long>(last) - first) / step >= 1000000)
    throw UsageError(what + ": the range " + text + " holds more than a million frames");
  std::vector<int> frames;
  for (long long f = first; f <= last; f += step) frames.push_back(static_cast<int>(f));
  return frames;
}

bool hasFramePadding(const fs::path& file) {
  return file.filename().string().find('#') != std::string::npos;
}

fs::path expandFramePadding(const fs::path& file, int frame) {
  std::string name = file.filename().string();
  const auto [at, length] = paddingRun(name);
  if (length == 0) return file;
  char digits[32];
  std::snprintf(digits, sizeof digits, frame < 0 ? "-%0*d" : "%0*d", static_cast<int>(length),
                frame < 0 ? -frame : frame);
  name.replace(at, length, digits);
  return file.parent_path() / name;
}

fs::path frameFile(const fs::path& file, int frame) {
  if (hasFramePadding(file)) return expandFramePadding(file, frame);
  char digits[32];
  std::snprintf(digits, sizeof digits, frame < 0 ? "-%04d" : "%04d", frame < 0 ? -frame : frame);
  return file.parent_path() / (file.stem().string() + digits + file.extension().string());
}

fs::path elementFile(const fs::path& output, const std::string& elementName) {
  std::string safe;
  for (const char c : elementName) {
    if (c == ' ') continue;
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    safe.push_back(plain ? c : '_');
  }
  std::string name = output.filename().string();
  const auto [at, length] = paddingRun(name);
  if (length > 0) {
    // Before the frame number and its separator: "passes.####.exr" -> "passes_X.####.exr".
    std::size_t cut = at;
    if (cut > 0 && (name[cut - 1] == '.' || name[cut - 1] == '_')) --cut;
    name.insert(cut, "_" + safe);
  } else {
    const std::string ext = output.extension().string();
    name = output.stem().string() + "_" + safe + ext;
  }
  return output.parent_path() / name;
}

mentalray::PixelRegion parseRegion(const std::string& text, const std::string& what) {
  int v[4] = {0, 0, 0, 0};
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? text.find(',', from) : text.size();
    if (comma == std::string::npos || !parseInt(std::string_view(text).substr(from, comma - from), v[i]))
      throw UsageError(what + ": expected x0,y0,x1,y1 (whole pixels), got '" + text + "'");
    from = comma + 1;
  }
  if (v[0] < 0 || v[1] < 0)
    throw UsageError(what + ": the region " + text + " starts outside the image (negative corner)");
  if (v[2] <= v[0] || v[3] <= v[1])
    throw UsageError(what + ": the region " + text + " is empty (x1 must exceed x0 and y1 exceed y0)");
  return {v[0], v[1], v[2], v[3]};
}

mentalray::ExrCompression parseCompression(const std::string& text, const std::string& what) {
  std::string c = text;
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (c == "zip") return mentalray::ExrCompression::Zip;
  if (c == "zips") return mentalray::ExrCompression::Zips;
  if (c == "piz") return mentalray::ExrCompression::Piz;
  if (c == "rle") return mentalray::ExrCompression::Rle;
  if (c == "none") return mentalray::ExrCompression::None;
  if (c == "dwaa" || c == "dwab" || c == "b44" || c == "b44a" || c == "pxr24")
    throw UsageError(what + ": " + text +
                     " is a lossy codec: it would change the stored positions, normals and velocities, which "
                     "are data, not pictures; use zip, zips, piz, rle or none");
  throw UsageError(what + ": unknown codec '" + text + "' (zip, zips, piz, rle or none)");
}

const char* compressionName(mentalray::ExrCompression c) {
  switch (c) {
    case mentalray::ExrCompression::None:
      return "none";
    case mentalray::ExrCompression::Rle:
      return "rle";
    case mentalray::ExrCompression::Zips:
      return "zips";
    case mentalray::ExrCompression::Zip:
      return "zip";
    case mentalray::ExrCompression::Piz:
      return "piz";
  }
  return "zip";
}

}  // namespace quorvane::cli
