// The farm's job script generator on arbitrary names: a program, scene, output, frame range,
// chunk, job name, partition, time limit and render options. Either the generator refuses them
// with a UsageError, or the script it writes carries them as data only:
//
//   - no control character but the line breaks between lines;
//   - every #SBATCH line is one word for sbatch (read as sbatch reads it: blanks split, quotes
//     group, a backslash escapes, an unquoted '#' ends the line), "--key=value", whose value is
//     the one asked for, and no word a heterogeneous job would start at;
//   - the command line's words, read as bash reads them, are the program, `render`, the scene,
//     -o and the output, the frames, --skip-existing and the render options (file names made
//     absolute), and nothing else: no unquoted character a shell would act on.
//
// Input: one byte of flags (job name, partition, time given), then fields separated by NUL:
// program, scene, output, frames, chunk, job name, partition, time, render options...
#include "Errors.h"
#include "Farm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why, const std::string& script) {
  std::fprintf(stderr, "job script check failed: %s\n--- script ---\n%s\n---\n", why.c_str(), script.c_str());
  std::abort();
}

/// The words sbatch takes from the rest of an #SBATCH line; nullopt where sbatch gives up
/// (an unmatched quote).
std::optional<std::vector<std::string>> sbatchWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) return words;
    std::string word;
    bool quoted = false, escaped = false, any = false;
    char quote = 0;
    for (; i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i]))); ++i) {
      const char c = line[i];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
        continue;
      } else if (quoted) {
        if (c == quote) {
          quoted = false;
          continue;
        }
      } else if (c == '"' || c == '\'') {
        quoted = true;
        quote = c;
        continue;
      } else if (c == '#') {
        i = line.size();
        break;
      }
      word += c;
      any = true;
    }
    if (quoted) return std::nullopt;
    if (any) words.push_back(word);
  }
}

/// The words bash takes from the command line the generator writes: single-quoted text,
/// escaped quotes, one double-quoted word, and plain characters no shell acts on.
std::vector<std::string> bashWords(std::string_view line, const std::string& script) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    while (i < line.size() && line[i] != ' ') {
      const char c = line[i];
      if (c == '\'') {
        const std::size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) fail("an unmatched single quote", script);
        word.append(line.substr(i + 1, end - i - 1));
        i = end + 1;
      } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
        word += '\'';
        i += 2;
      } else if (c == '"') {
        const std::size_t end = line.find('"', i + 1);
        const std::string_view inside = line.substr(i + 1, end - i - 1);
        if (end == std::string_view::npos || inside != "${start}..${end}:${STEP}")
          fail("double quotes around anything but the task's frames", script);
        word.append(inside);
        i = end + 1;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
                 c == '/') {
        word += c;
        ++i;
      } else {
        fail(std::string("an unquoted '") + c + "' in the command", script);
      }
    }
    words.push_back(word);
  }
  return words;
}

bool isPathOption(std::string_view o) {
  for (std::string_view p : {"--setup", "--scene-file", "--plugin", "--shader-library", "--declaration",
                             "--preview", "--bitmap-root"})
    if (o == p) return true;
  return false;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void check(const quorvane::cli::FarmRequest& r, const fs::path& program, const std::string& script) {
  // No control character but the line breaks: C0, DEL, and C1 written in UTF-8.
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto b = static_cast<unsigned char>(script[i]);
    const bool c1 = b == 0xC2 && i + 1 < script.size() && static_cast<unsigned char>(script[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(script[i + 1]) <= 0x9F;
    if ((b < 0x20 && b != '\n') || b == 0x7F || c1)
      fail("a control character at " + std::to_string(i), script);
  }
  if (script.empty() || script.back() != '\n') fail("no line break at the end", script);

  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < script.size();) {
    const std::size_t end = script.find('\n', from);
    lines.push_back(std::string_view(script).substr(from, end - from));
    from = end + 1;
  }
  // sbatch reads directives up to the first line that is neither blank nor a comment.
  std::vector<std::pair<std::string, std::string>> directives;
  bool commands = false;
  for (std::string_view line : lines) {
    const bool comment = line.empty() || line.front() == '#';
    if (!comment) commands = true;
    if (line.rfind("#SBATCH", 0) != 0) {
      if (line.rfind("#!", 0) != 0 && comment && !line.empty())
        for (char c : line)
          if (static_cast<unsigned char>(c) >= 0x80) fail("a name in a comment", script);
      continue;
    }
    if (commands) fail("a directive after the first command", script);
    const std::string raw = lower(std::string(line));
    if (raw.find("hetjob") != std::string::npos || raw.find("packjob") != std::string::npos)
      fail("a heterogeneous job separator in a directive", script);
    const auto words = sbatchWords(line.substr(7));
    if (!words || words->size() != 1) fail("a directive that is not one word", script);
    const std::string& w = words->front();
    const std::size_t eq = w.find('=');
    if (w.rfind("--", 0) != 0 || eq == std::string::npos) fail("a directive that is no --key=value", script);
    directives.emplace_back(w.substr(0, eq), w.substr(eq + 1));
  }
  const auto value = [&](const std::string& key) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const auto& [k, v] : directives)
      if (k == key) {
        if (found) fail("two " + key + " directives", script);
        found = v;
      }
    return found;
  };
  const std::string jobName = r.jobName ? *r.jobName : "quorvane-" + fs::path(r.scene).stem().string();
  if (value("--job-name") != jobName) fail("the job name is not the one asked for", script);
  if (value("--partition") != r.partition) fail("the partition is not the one asked for", script);
  if (value("--time") != r.timeLimit) fail("the time limit is not the one asked for", script);
  std::string logs;
  for (char c : fs::absolute(r.output).parent_path().string())
    logs += c == '%' ? std::string("%%") : std::string(1, c);
  if (value("--output") != (fs::path(logs) / "quorvane-%A_%a.log").string())
    fail("the log pattern is not the output's folder", script);
  if (!value("--array") || !value("--ntasks") ||
      directives.size() != 4u + (r.partition ? 1 : 0) + (r.timeLimit ? 1 : 0))
    fail("directives missing or too many", script);

  const std::string_view last = lines.back();
  if (last.rfind("exec ", 0) != 0) fail("the last line is not the command", script);
  std::vector<std::string> expected = {
      fs::absolute(program).string(),  "render", fs::absolute(r.scene).string(), "-o",
      fs::absolute(r.output).string(), "-f",     "${start}..${end}:${STEP}",     "--skip-existing"};
  for (std::size_t i = 0; i < r.renderOptions.size(); ++i) {
    const std::string& o = r.renderOptions[i];
    const std::size_t eq = o.find('=');
    if (isPathOption(o) && i + 1 < r.renderOptions.size()) {
      expected.push_back(o);
      expected.push_back(fs::absolute(r.renderOptions[++i]).string());
    } else if (o.rfind("--", 0) == 0 && eq != std::string::npos &&
               isPathOption(std::string_view(o).substr(0, eq))) {
      expected.push_back(o.substr(0, eq + 1) + fs::absolute(o.substr(eq + 1)).string());
    } else {
      expected.push_back(o);
    }
  }
  if (bashWords(last.substr(5), script) != expected) fail("the command's words are not the inputs", script);
  // The other commands carry numbers only.
  for (std::string_view line : lines)
    if (line.rfind("FIRST=", 0) == 0)
      for (char c : line)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '=' || c == '-'))
          fail("a sign in the frame numbers", script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      fields.push_back(field);
      field.clear();
    } else {
      field += static_cast<char>(data[i]);
    }
  }
  fields.push_back(field);
  fields.resize(std::max<std::size_t>(fields.size(), 8));

  quorvane::cli::FarmRequest r;
  const fs::path program = fields[0];
  r.scene = fields[1];
  r.output = fields[2];
  r.frames = fields[3];
  if (std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), r.chunk).ec != std::errc())
    r.chunk = 10;
  if (flags & 1) r.jobName = fields[5];
  if (flags & 2) r.partition = fields[6];
  if (flags & 4) r.timeLimit = fields[7];
  r.renderOptions.assign(fields.begin() + 8, fields.end());

  std::string script;
  try {
    script = quorvane::cli::slurmJobScript(r, program);
  } catch (const quorvane::cli::UsageError&) {
    return 0;  // refused, with a message
  }
  check(r, program, script);
  return 0;
}
