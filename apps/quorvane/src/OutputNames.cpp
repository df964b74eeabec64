#include "OutputNames.h"

#include "Errors.h"
#include "Frames.h"
#include "Preview.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

/// The length of the UTF-8 sequence that starts `s[i]`, 0 when none does.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  std::uint32_t code = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool hasControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

/// Whether `path` is `root` or lies in it; both resolved.
bool isUnder(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

/// The folder a file of the render goes into, as the file system resolves it: every link of the
/// part that exists followed, '.' and '..' of the rest resolved.
fs::path resolvedFolder(const fs::path& file) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(file, ec);
  if (ec) throw CommandError(quotedName(file.string()) + ": cannot resolve the path: " + ec.message());
  const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) throw CommandError(quotedName(file.string()) + ": cannot resolve its folder: " + ec.message());
  return folder;
}

/// The longest file name the folder holds (255 on the usual file systems).
std::size_t nameMax(const fs::path& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

/// " at frame 7", " (frame 12 of the one, frame 2 of the other)": where two files of a range meet.
std::string frameText(const FramePlan& plan, std::size_t a, std::size_t b) {
  if (!plan.range) return "";
  const auto number = [&](std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", *plan.frames[i]);
    return std::string(text);
  };
  if (a == b) return " at frame " + number(a);
  return " (frame " + number(a) + " of the one, frame " + number(b) + " of the other)";
}

/// One file of the render, frame after frame.
struct Target {
  std::string owner;                          ///< who writes it, for messages: "element 'Normal'"
  fs::path folder;                            ///< resolved
  std::function<fs::path(std::size_t)> file;  ///< the file of frame `index`, as it is written
  std::string name(std::size_t index) const { return file(index).filename().string(); }
};

/// A file name's form over a run of frames of one sign: the text with each run of digits as one
/// mark, and each run's digits where they are the same at every frame (a frame number changes one
/// run only, the one it stands in).
struct Form {
  std::string shape;
  std::vector<std::optional<std::string>> runs;  ///< none: the run changes with the frame
};

/// The shape of a name and its runs of digits.
std::pair<std::string, std::vector<std::string>> runsOf(const std::string& name) {
  std::pair<std::string, std::vector<std::string>> r;
  bool inRun = false;
  for (const char c : name) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      r.first.push_back(c);
    } else if (!inRun) {
      r.first += "\\#";  // a mark no name holds
      r.second.emplace_back(1, c);
    } else {
      r.second.back().push_back(c);
    }
    inRun = digit;
  }
  return r;
}

/// The forms of a name over the frames first..last, from its names there.
std::vector<Form> formsOf(const std::string& first, const std::string& last) {
  auto [shapeA, runsA] = runsOf(first);
  auto [shapeB, runsB] = runsOf(last);
  if (shapeA != shapeB || runsA.size() != runsB.size()) {
    // Not of one form: every run may be anything.
    return {{shapeA, std::vector<std::optional<std::string>>(runsA.size())},
            {shapeB, std::vector<std::optional<std::string>>(runsB.size())}};
  }
  Form f{shapeA, {}};
  for (std::size_t i = 0; i < runsA.size(); ++i)
    f.runs.push_back(runsA[i] == runsB[i] ? std::optional<std::string>(runsA[i]) : std::nullopt);
  return {f};
}

/// Whether two forms can give one name: the same shape, and no run fixed to other digits.
bool mayMeet(const Form& a, const Form& b) {
  if (a.shape != b.shape || a.runs.size() != b.runs.size()) return false;
  for (std::size_t i = 0; i < a.runs.size(); ++i)
    if (a.runs[i] && b.runs[i] && *a.runs[i] != *b.runs[i]) return false;
  return true;
}

[[noreturn]] void collide(const FramePlan& plan, const Target& a, std::size_t fa, const Target& b,
                          std::size_t fb) {
  throw CommandError(a.owner + " and " + b.owner + " would both write " + quotedName(a.file(fa).string()) +
                     frameText(plan, fa, fb) + "; give them names that lead to different files");
}

/// Refuses two targets that are one file at any frames of the plan.
void checkDistinct(const FramePlan& plan, const std::vector<Target>& targets) {
  const std::size_t frames = plan.range ? plan.frames.size() : 1;
  // The frames of each sign: negative frames carry a '-' in their names.
  std::size_t negative = 0;
  while (plan.range && negative < frames && *plan.frames[negative] < 0) ++negative;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (negative > 0) spans.emplace_back(0, negative - 1);
  if (negative < frames) spans.emplace_back(negative, frames - 1);
  std::vector<std::vector<Form>> forms(targets.size());
  for (std::size_t t = 0; t < targets.size(); ++t)
    for (const auto& [a, b] : spans)
      for (Form& f : formsOf(targets[t].name(a), targets[t].name(b))) forms[t].push_back(std::move(f));

  // The pairs that may meet; one that meets at the first frame is reported at once.
  std::vector<bool> suspect(targets.size(), false);
  for (std::size_t a = 0; a < targets.size(); ++a)
    for (std::size_t b = a + 1; b < targets.size(); ++b) {
      if (targets[a].folder != targets[b].folder) continue;
      bool may = false;
      for (const Form& x : forms[a])
        for (const Form& y : forms[b]) may = may || mayMeet(x, y);
      if (!may) continue;
      if (targets[a].name(0) == targets[b].name(0)) collide(plan, targets[a], 0, targets[b], 0);
      suspect[a] = suspect[b] = true;
    }
  // The suspects' names at every frame, by hash; equal hashes are compared as names.
  struct Entry {
    std::size_t hash, target, frame;
  };
  std::vector<Entry> entries;
  for (std::size_t t = 0; t < targets.size(); ++t)
    if (suspect[t])
      for (std::size_t i = 0; i < frames; ++i)
        entries.push_back({std::hash<std::string>{}(targets[t].name(i)), t, i});
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    return std::tie(x.hash, x.target, x.frame) < std::tie(y.hash, y.target, y.frame);
  });
  // Of all the meetings, the one of the earliest frames is reported.
  std::optional<std::pair<const Entry*, const Entry*>> first;
  const auto earlier = [](const Entry& a, const Entry& b, const std::pair<const Entry*, const Entry*>& than) {
    return std::minmax(a.frame, b.frame) < std::minmax(than.first->frame, than.second->frame);
  };
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t j = i + 1; j < entries.size() && entries[j].hash == entries[i].hash; ++j) {
      const Entry& x = entries[i];
      const Entry& y = entries[j];
      if (x.target != y.target && targets[x.target].folder == targets[y.target].folder &&
          targets[x.target].name(x.frame) == targets[y.target].name(y.frame) &&
          (!first || earlier(x, y, *first)))
        first = x.target < y.target ? std::pair{&x, &y} : std::pair{&y, &x};
    }
  if (first)
    collide(plan, targets[first->first->target], first->first->frame, targets[first->second->target],
            first->second->frame);
}

/// Refuses a target whose file name or path is longer than the file system takes.
void checkLengths(const FramePlan& plan, const Target& t) {
  const std::size_t frames = plan.range ? plan.frames.size() : 1;
  const std::size_t limit = nameMax(t.folder);
  for (const std::size_t i : {std::size_t{0}, frames - 1}) {
    const std::string name = t.name(i);
    if (name.size() > limit)
      throw CommandError(t.owner + ": the file name " + quotedName(name) + " has " +
                         std::to_string(name.size()) + " bytes; a file name in " +
                         quotedName(t.folder.string()) + " holds at most " + std::to_string(limit) +
                         "; shorten the name");
    if ((t.folder / name).string().size() >= PATH_MAX)
      throw CommandError(t.owner + ": the path of " + quotedName(name) + " is longer than the " +
                         std::to_string(PATH_MAX) + " bytes a path may have");
  }
}

std::string elementText(const ElementOutput& e) {
  return "element " + quotedName(e.name);
}

}  // namespace

std::string quotedName(std::string_view text) {
  constexpr std::size_t kShown = 120;  // bytes of a long name shown, then its length
  std::string q = "'";
  std::size_t i = 0;
  for (; i < text.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      q += "\\n";
    } else if (c == '\t') {
      q += "\\t";
    } else if (c == '\\') {
      q += "\\\\";
    } else if (c == '\'') {
      q += "\\'";
    } else if (c >= 0x20 && c < 0x7F) {
      q.push_back(static_cast<char>(c));
    } else if (const std::size_t n = c >= 0x80 ? utf8Length(text, i) : 0; n > 0) {
      q.append(text.substr(i, n));
      i += n - 1;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      q += hex;
    }
  }
  q += "'";
  if (i < text.size()) q += "... (" + std::to_string(text.size()) + " bytes)";
  return q;
}

void checkBitmapOptions(const OutputRequest& request) {
  if (!request.split) {
    if (request.bitmapRoot)
      throw UsageError("--bitmap-root: the elements' bitmaps are written only with --split");
    if (request.allowAbsoluteBitmaps)
      throw UsageError("--allow-absolute-bitmaps: the elements' bitmaps are written only with --split");
  }
  if (!request.bitmapRoot) return;
  const std::string& root = *request.bitmapRoot;
  if (root.empty()) throw UsageError("--bitmap-root: the folder name is empty");
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw CommandError("--bitmap-root " + quotedName(root) +
                       (fs::exists(root, ec) ? ": is not a folder" : ": the folder does not exist"));
}

BitmapPolicy bitmapPolicy(const fs::path& output, const OutputRequest& request) {
  BitmapPolicy policy;
  policy.allowAbsolute = request.allowAbsoluteBitmaps;
  policy.fromOption = request.bitmapRoot.has_value();
  std::error_code ec;
  if (request.bitmapRoot) {
    policy.root = fs::canonical(*request.bitmapRoot, ec);
    if (ec) throw CommandError("--bitmap-root " + quotedName(*request.bitmapRoot) + ": " + ec.message());
  } else {
    policy.root = resolvedFolder(output);
  }
  return policy;
}

fs::path resolveBitmap(const std::string& bitmap, const std::string& element, const BitmapPolicy& policy) {
  const std::string what = "element " + quotedName(element) + ": bitmap " + quotedName(bitmap);
  const std::string root = (policy.fromOption ? "the --bitmap-root folder " : "the output's folder ") +
                           quotedName(policy.root.string());
  if (bitmap.find_first_not_of(" \t") == std::string::npos)
    throw CommandError(what + ": the file name is empty");
  if (hasControlCharacter(bitmap))
    throw CommandError(what + ": holds a control character; a bitmap names a file without one");
  const fs::path given(bitmap);
  const bool absolute = given.is_absolute();
  const fs::path full = absolute ? given : policy.root / given;
  const std::string name = full.filename().string();
  if (name.empty() || name == "." || name == "..") throw CommandError(what + ": names a folder, not a file");
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(full.parent_path(), ec);
  if (ec) throw CommandError(what + ": cannot resolve its folder: " + ec.message());
  if (!isUnder(folder, policy.root)) {
    if (!absolute)
      throw CommandError(what + ": leads outside " + root + " (to " + quotedName((folder / name).string()) +
                         "); a relative bitmap stays under that folder (--bitmap-root DIR names another)");
    if (!policy.allowAbsolute)
      throw CommandError(what + ": is an absolute path outside " + root +
                         "; --allow-absolute-bitmaps lets it be written there");
  }
  if (!fs::is_directory(folder, ec))
    throw CommandError(what + ": the folder " + quotedName(folder.string()) + " does not exist");
  return folder / name;
}

OutputNames::OutputNames(const FramePlan& plan, const OutputRequest& request,
                         const std::vector<ElementOutput>& elements)
    : plan_(plan) {
  std::vector<Target> targets;
  if (request.split) {
    const BitmapPolicy policy = bitmapPolicy(plan.pattern, request);
    for (const ElementOutput& e : elements) {
      layers_.push_back(e.layer);
      bitmaps_.push_back(e.bitmap.empty() ? fs::path() : resolveBitmap(e.bitmap, e.name, policy));
    }
    for (std::size_t k = 0; k < elements.size(); ++k) {
      Target t;
      t.owner = elementText(elements[k]);
      if (!elements[k].bitmap.empty()) t.owner += " (bitmap " + quotedName(elements[k].bitmap) + ")";
      t.file = [this, k](std::size_t i) { return elementFile(k, i); };
      targets.push_back(std::move(t));
    }
  } else {
    Target t;
    t.owner = "the output";
    t.file = [&plan](std::size_t i) { return plan.outputs[i]; };
    targets.push_back(std::move(t));
  }
  if (request.preview) {
    const fs::path dir = *request.preview;
    const auto frame = [&plan](std::size_t i) { return plan.range ? plan.frames[i] : std::nullopt; };
    for (const ElementOutput& e : elements) {
      Target t;
      t.owner = "the preview of " + elementText(e);
      t.file = [dir, frame, layer = e.layer](std::size_t i) {
        return dir / previewFileName(layer, frame(i));
      };
      targets.push_back(std::move(t));
    }
    Target sheet;
    sheet.owner = "the contact sheet";
    sheet.file = [dir, frame](std::size_t i) { return dir / contactSheetFileName(frame(i)); };
    targets.push_back(std::move(sheet));
  }
  for (Target& t : targets) {
    t.folder = resolvedFolder(t.file(0));
    checkLengths(plan, t);
  }
  checkDistinct(plan, targets);
}

fs::path OutputNames::elementFile(std::size_t k, std::size_t index) const {
  const int frame = plan_.range ? static_cast<int>(*plan_.frames[index]) : 0;
  if (!bitmaps_[k].empty()) return plan_.range ? frameFile(bitmaps_[k], frame) : bitmaps_[k];
  return plan_.range ? expandFramePadding(cli::elementFile(plan_.pattern, layers_[k]), frame)
                     : cli::elementFile(plan_.outputs[index], layers_[k]);
}

std::vector<fs::path> OutputNames::elementFiles(std::size_t index) const {
  std::vector<fs::path> files;
  for (std::size_t k = 0; k < layers_.size(); ++k) files.push_back(elementFile(k, index));
  return files;
}

}  // namespace quorvane::cli
