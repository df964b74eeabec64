// The shell's opener: every request is recorded; outside tests the address goes to the
// desktop's opener, started directly and not through a shell.
#include <shellapi.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

// Keeps a list of open requests and, unless switched off, hands each non-empty file to a child
// process. ShellExecuteW converts its texts, appends them to the list and then launches; the Win32
// functions below it read, clear and switch that same state. One mutex guards the list and the
// switch, but is not held while the child runs.
extern char** environ;

namespace {

// Holds copies in UTF-8, so nothing depends on the caller's strings after the call.
struct Recorded {
  HWND window;
  std::string operation, file, parameters, directory;
  INT show;
};

struct Shell {
  std::mutex mutex;
  std::vector<Recorded> requests;
  bool launch = true;
};

Shell& shell() {
  // Never deleted, so it can still be used while static objects are being destroyed at exit.
  static Shell* s = new Shell;
  return *s;
}

// Encodes each wide character by itself, so 0x20AC becomes E2 82 AC. Null gives an empty string,
// the same as empty text.
std::string toUtf8(LPCWSTR text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    const auto c = static_cast<unsigned long>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

/// Starts the desktop's opener with the address as its one argument and does not wait for it
/// beyond reaping it.
bool launch(const std::string& file) {
  char program[] = "xdg-open";
  // A writable copy, since argv takes pointers to non-const char.
  std::vector<char> argument(file.begin(), file.end());
  argument.push_back('\0');
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  // Blocks until the opener exits; its exit code decides the result.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" {

// Only `file` reaches the opener; the other arguments are just recorded. Returns 42 on success or
// with launching off, 31 when the opener fails.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show) {
  Recorded r{window, toUtf8(operation), toUtf8(file), toUtf8(parameters), toUtf8(directory), show};
  bool doLaunch = false;
  {
    Shell& s = shell();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Recorded before the check for an empty file, so refused requests count too.
    s.requests.push_back(r);
    // Copied under the lock, so that a slow opener doesn't hold up other threads.
    doLaunch = s.launch;
  }
  // Values of 32 and below are the shell's error codes; 2 is "file not found".
  if (r.file.empty()) return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(2));
  if (doLaunch && !launch(r.file)) return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(31));
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}

// Applies to later requests; one that has already copied the switch goes on.
void Win32SetShellLaunch(BOOL on) {
  Shell& s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.launch = on != FALSE;
}

int Win32ShellRequestCount(void) {
  Shell& s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.requests.size());
}

// The pointers handed out belong to the recorded strings: use or copy them before the list is
// cleared or another request is added, which may move them.
BOOL Win32ShellRequestAt(int index, Win32ShellRequest* out) {
  Shell& s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (out == nullptr || index < 0 || index >= static_cast<int>(s.requests.size())) return FALSE;
  const Recorded& r = s.requests[static_cast<std::size_t>(index)];
  *out = {r.window, r.operation.c_str(), r.file.c_str(), r.parameters.c_str(), r.directory.c_str(), r.show};
  return TRUE;
}

void Win32ClearShellRequests(void) {
  Shell& s = shell();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.requests.clear();
}

}  // extern "C"
