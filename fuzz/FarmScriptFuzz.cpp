// The farm's job script generator on arbitrary names: a program, scene, output, frame range,
// chunk, job name, partition, time limit, the tasks' resources, further sbatch options and render
// options. Either the generator refuses them with a UsageError, or the script it writes carries
// them as data only:
//
//   - no control character but the line breaks between lines;
//   - every #SBATCH line is one word for sbatch (read as sbatch reads it: blanks split, quotes
//     group, a backslash escapes, an unquoted '#' ends the line), "--key=value" whose value is the
//     one asked for, or a further sbatch option as it was given, and no word a heterogeneous job
//     would start at;
//   - the command line's words, read as bash reads them, are the program, `render`, the scene,
//     -o and the output, the frames, --skip-existing, the render threads unless the render options
//     give them, and the render options (file names made absolute), and nothing else: no unquoted
//     character a shell would act on.
//
// Input: one byte of flags (job name, partition, time, CPUs per task, memory, account, QoS,
// throttle given), then fields separated by NUL: program, scene, output, frames, chunk, job name,
// partition, time, render options..., and, after a field holding the single byte 0x02: CPUs per
// task, memory, account, QoS, throttle and the further sbatch options.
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
        if (end == std::string_view::npos || (inside != "${start}..${end}:${STEP}" && inside != "${threads}"))
          fail("double quotes around anything but the task's frames and threads", script);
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
  std::vector<std::pair<std::string, std::string>> words;  ///< each directive's text and sbatch's word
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
    const auto read = sbatchWords(line.substr(7));
    if (!read || read->size() != 1) fail("a directive that is not one word", script);
    const std::string& w = read->front();
    if (line.substr(0, 8) != "#SBATCH " || w.rfind("--", 0) != 0)
      fail("a directive that is no --option", script);
    words.push_back({std::string(line.substr(8)), w});
  }
  // The farm's own directives, then the further options, each as it was given.
  if (words.size() < r.sbatchArgs.size()) fail("a further sbatch option missing", script);
  const std::size_t own = words.size() - r.sbatchArgs.size();
  for (std::size_t i = own; i < words.size(); ++i) {
    const auto& [text, w] = words[i];
    if (text != r.sbatchArgs[i - own] || w != text)
      fail("a further sbatch option that is not the one given", script);
    const std::size_t eq = w.find('=');
    const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    for (std::string_view farms : {"array", "output", "ntasks", "wrap", "job-name", "partition", "time",
                                   "cpus-per-task", "mem", "account", "qos"})
      if (farms.substr(0, name.size()) == name) fail("a further sbatch option that the farm writes", script);
  }
  for (std::size_t i = 0; i < own; ++i) {
    const std::string& w = words[i].second;
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos) fail("a directive that is no --key=value", script);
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
  const auto number = [](const std::optional<int>& n) {
    return n ? std::optional(std::to_string(*n)) : std::nullopt;
  };
  if (value("--cpus-per-task") != number(r.cpusPerTask))
    fail("the CPUs per task are not the ones asked for", script);
  if (value("--mem") != r.memory) fail("the memory is not the one asked for", script);
  if (value("--account") != r.account) fail("the account is not the one asked for", script);
  if (value("--qos") != r.qos) fail("the QoS is not the one asked for", script);
  const std::optional<std::string> array = value("--array");
  if (!array || array->rfind("0-", 0) != 0) fail("no array of tasks from 0", script);
  const std::size_t percent = array->find('%');
  if ((percent == std::string::npos ? std::nullopt : std::optional(array->substr(percent + 1))) !=
      number(r.throttle))
    fail("the array's throttle is not the one asked for", script);
  const std::size_t given = (r.partition ? 1 : 0) + (r.timeLimit ? 1 : 0) + (r.cpusPerTask ? 1 : 0) +
                            (r.memory ? 1 : 0) + (r.account ? 1 : 0) + (r.qos ? 1 : 0);
  if (!value("--ntasks") || directives.size() != 4u + given) fail("directives missing or too many", script);

  const std::string_view last = lines.back();
  if (last.rfind("exec ", 0) != 0) fail("the last line is not the command", script);
  std::vector<std::string> expected = {
      fs::absolute(program).string(),  "render", fs::absolute(r.scene).string(), "-o",
      fs::absolute(r.output).string(), "-f",     "${start}..${end}:${STEP}",     "--skip-existing"};
  // The task's threads come from Slurm unless the render options give --threads; a word
  // "--threads" may also be the value of another option, which leaves them to Slurm.
  const bool fromSlurm = script.find("\nthreads=${SLURM_CPUS_PER_TASK:-0}\n") != std::string::npos;
  bool threadsWord = false;
  for (const std::string& o : r.renderOptions)
    threadsWord |= o == "--threads" || o.rfind("--threads=", 0) == 0;
  if (!fromSlurm && !threadsWord) fail("the render threads neither from Slurm nor from the options", script);
  if (fromSlurm) expected.insert(expected.end(), {"--threads", "${threads}"});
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
  const auto more = std::find(fields.begin() + 8, fields.end(), std::string("\x02"));
  r.renderOptions.assign(fields.begin() + 8, more);
  std::vector<std::string> extra(more == fields.end() ? more : more + 1, fields.end());
  extra.resize(std::max<std::size_t>(extra.size(), 5));
  const auto number = [](const std::string& text) {
    int n = 0;
    return std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc() ? n : 1;
  };
  if (flags & 8) r.cpusPerTask = number(extra[0]);
  if (flags & 16) r.memory = extra[1];
  if (flags & 32) r.account = extra[2];
  if (flags & 64) r.qos = extra[3];
  if (flags & 128) r.throttle = number(extra[4]);
  r.sbatchArgs.assign(extra.begin() + 5, extra.end());

  std::string script;
  try {
    script = quorvane::cli::slurmJobScript(r, program);
  } catch (const quorvane::cli::UsageError&) {
    return 0;  // refused, with a message
  }
  check(r, program, script);
  return 0;
}
