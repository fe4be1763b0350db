/*
 * Lists the wireless network interfaces by probing each entry of a folder for either of two marker
 * entries, then sorting the names it kept.
 */
#include "host/wireless_interfaces.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

int HostWifiInterfaces(std::vector<std::string>* names, const char* folder) {
  names->clear();
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = std::string(folder) + "/" + name;
    struct stat info {};
    // stat follows symbolic links, so an entry that links to a device folder is probed inside that
    // folder.
    if (stat((base + "/wireless").c_str(), &info) == 0 || stat((base + "/phy80211").c_str(), &info) == 0)
      names->push_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return static_cast<int>(names->size());
}
