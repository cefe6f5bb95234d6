// run_program.hpp - runs a built program in a scratch folder, catching its
// standard output and standard error and its exit status; and the scratch
// folder itself, a fresh temporary folder per test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace kva::test {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder per test, removed afterwards.
class Scratch {
 public:
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  explicit Scratch(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() / ("kva-test-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Runs program with args in this folder; stdout goes to out_path when given.
  // unprivileged: when run by root, run the program as the user nobody, so
  // that file permissions apply (root reads every file).
  // in_path, when given, is the program's standard input (else it inherits ours).
  Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& out_path = "",
              bool unprivileged = false, const std::string& in_path = "") const {
    std::filesystem::path out = out_path.empty() ? path_ / ".stdout" : std::filesystem::path(out_path);
    std::filesystem::path err = path_ / ".stderr";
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
      int in_fd = in_path.empty() ? 0 : ::open(in_path.c_str(), O_RDONLY);
      if (out_fd < 0 || err_fd < 0 || exe < 0 || in_fd < 0 || ::chdir(path_.c_str()) != 0) ::_exit(126);
      if (in_fd != 0) ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
      }
      ::fexecve(exe, argv.data(), environ);
      ::_exit(127);
    }
    int ws = 0;
    if (pid > 0 && ::waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (out_path.empty()) r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kva::test
