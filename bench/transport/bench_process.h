// Pieces the transport benchmarks share: a settings file of their own and
// the processor time of one thread.
#ifndef BENCH_TRANSPORT_BENCH_PROCESS_H
#define BENCH_TRANSPORT_BENCH_PROCESS_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/settings.h"

namespace {

// A settings file in a fresh temporary folder, with "EncryptionMode" on
// or off, for the life of one benchmark; afterwards encryption is off again
// and the file and folder are gone.
class BenchSettingsFile {
 public:
  explicit BenchSettingsFile(bool aes) {
    if (mkdtemp(folder_) == nullptr) return;
    plist_ = std::string(folder_) + "/bench.plist";
    SetApplicationPList(plist_.c_str());
    SetProfInt("EncryptionMode", aes ? 1 : 0);
  }
  ~BenchSettingsFile() {
    if (plist_.empty()) return;
    SetProfInt("EncryptionMode", 0);
    SetApplicationPList(nullptr);
    unlink(plist_.c_str());
    rmdir(folder_);
  }
  BenchSettingsFile(const BenchSettingsFile&) = delete;
  BenchSettingsFile& operator=(const BenchSettingsFile&) = delete;
  // False when no temporary folder could be made.
  bool made() const { return !plist_.empty(); }

 private:
  char folder_[32] = "/tmp/klv_bench_XXXXXX";
  std::string plist_;
};

// Processor time of one thread of this process, in seconds.
inline double ThreadCpuSeconds(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

}  // namespace

#endif  // BENCH_TRANSPORT_BENCH_PROCESS_H
