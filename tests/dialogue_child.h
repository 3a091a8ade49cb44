// The program's dialogue run as a child process whose standard input,
// output and error are pipes the test holds, for tests that act while it
// runs (change its listing, interrupt it).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vandorak::testing {

class DialogueChild {
 public:
  // Starts binary in directory, without arguments or with these.
  DialogueChild(const char* binary, const std::filesystem::path& directory,
                const std::vector<std::string>& arguments = {}) {
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      execv(binary, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
  }
  ~DialogueChild() {
    close_input();
    for (int* fd : {&output_, &errors_}) {
      if (*fd >= 0) close(*fd);
    }
    wait();
  }
  DialogueChild(const DialogueChild&) = delete;
  DialogueChild& operator=(const DialogueChild&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return output_; }

  // Types text at the dialogue; true when all of it went.
  bool type(const std::string& text) {
    return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Reads what the console shows into into; false at its end.
  bool read_output(std::string& into) { return read_some(output_, into); }
  // Everything left on standard output and standard error.
  void drain(std::string& out, std::string& err) {
    while (read_some(output_, out)) {
    }
    while (read_some(errors_, err)) {
    }
  }
  // Waits for the end; the raw wait status.
  int wait() {
    if (pid_ > 0 && !waited_) {
      waitpid(pid_, &status_, 0);
      waited_ = true;
    }
    return status_;
  }

 private:
  static bool read_some(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = fd >= 0 ? read(fd, buffer, sizeof buffer) : 0;
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int status_ = 0;
  bool waited_ = false;
};

}  // namespace vandorak::testing
