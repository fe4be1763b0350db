// A program of the project (the encoder, the stream receiver) run by a
// test in a folder of its choice, its console (stdout and stderr) in a
// file there; killed when the test ends without having stopped it.
#ifndef TESTS_APP_SPAWNED_PROGRAM_H
#define TESTS_APP_SPAWNED_PROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "wait_until.h"

extern char** environ;

class SpawnedProgram {
 public:
  // arguments[0] is the program's path; console: the file its output goes to.
  SpawnedProgram(const std::vector<std::string>& arguments, const std::string& folder, const std::string& console)
      : console_(console) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SpawnedProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends the signal and waits for the exit: its status (128 + signal when
  // a signal ended it), -1 when it did not end within the generous wait.
  int Stop(int signal) {
    if (pid_ <= 0 || kill(pid_, signal) != 0) return -1;
    int status = -1;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Output() const { return ReadFileText(console_); }
  // The end of the output, for failure messages.
  std::string OutputTail() const {
    const std::string text = Output();
    return text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
  }

 private:
  pid_t pid_ = 0;
  std::string console_;
};

#endif  // TESTS_APP_SPAWNED_PROGRAM_H
