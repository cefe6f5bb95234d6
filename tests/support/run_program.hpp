// run_program.hpp - runs a built program in a scratch folder, catching its
// standard output and standard error and its exit status; the scratch
// folder itself, a fresh temporary folder of its own; whole files read and
// written.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kva::test {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> slurp_bytes(const std::filesystem::path& p) {
  const std::string s = slurp(p);
  return {s.begin(), s.end()};
}

// Writes the file anew; throws when it cannot be written whole.
inline void write_file(const std::filesystem::path& p, const char* bytes, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes, static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  write_file(p, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  write_file(p, text.data(), text.size());
}

// How Scratch::run runs a program; named where the call gives them,
// dir.run(program, args, RunOptions{.in_path = "/dev/null"}).
struct RunOptions {
  // Standard output goes to this file instead of being caught ("/dev/full").
  std::string out_path{};
  // Standard input comes from this file ("/dev/null"); else it is ours.
  std::string in_path{};
  // When run by root: run the program as the user nobody, so that file
  // permissions apply (root reads and writes every file).
  bool unprivileged = false;
};

// A fresh folder of its own, "kva-test-NAME-XXXXXX" in the temporary folder,
// searchable by everyone (so that a program run as nobody can work in it);
// removed with everything in it afterwards.
class Scratch {
 public:
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  explicit Scratch(std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');
    std::string pattern = (std::filesystem::temp_directory_path() / ("kva-test-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make the folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
    using std::filesystem::perms;
    std::filesystem::permissions(path_, perms::owner_all | perms::group_read | perms::group_exec |
                                            perms::others_read | perms::others_exec);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Runs program with args in this folder. Its standard output and standard
  // error are caught in the files .stdout and .stderr here while it runs;
  // they are removed once read, so the folder then holds only what the test
  // and the program made.
  Outcome run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) const {
    const bool catch_out = options.out_path.empty();
    const std::filesystem::path out = catch_out ? path_ / ".stdout" : std::filesystem::path(options.out_path);
    const std::filesystem::path err = path_ / ".stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid = ::fork();
    if (pid == 0) {
      int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Opened before any change of user: the folders above the program
      // need not be searchable by nobody.
      int exe = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
      int in_fd = options.in_path.empty() ? 0 : ::open(options.in_path.c_str(), O_RDONLY);
      if (out_fd < 0 || err_fd < 0 || exe < 0 || in_fd < 0 || ::chdir(path_.c_str()) != 0) ::_exit(126);
      if (in_fd != 0) ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (options.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
      }
      ::fexecve(exe, argv.data(), environ);
      ::_exit(127);
    }
    int ws = 0;
    if (pid > 0 && ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    std::error_code ec;
    if (catch_out) {
      r.out = slurp(out);
      std::filesystem::remove(out, ec);
    }
    r.err = slurp(err);
    std::filesystem::remove(err, ec);
    return r;
  }

  // The same with the options in order: stdout goes to out_path when given;
  // unprivileged as above; in_path, when given, is the standard input.
  Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& out_path = "",
              bool unprivileged = false, const std::string& in_path = "") const {
    return run(program, args, RunOptions{out_path, in_path, unprivileged});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kva::test
