#include "host/property_list.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

void PropertyListDeleter::operator()(void* node) const {
  if (node) plist_free(static_cast<plist_t>(node));
}

PropertyList NewPropertyListDictionary() { return PropertyList(plist_new_dict()); }

PropertyList CopyPropertyList(const void* node) {
  if (!node) return PropertyList();
  return PropertyList(plist_copy(const_cast<void*>(node)));
}

bool IsPropertyListDictionary(const void* node) {
  return node && plist_get_node_type(const_cast<void*>(node)) == PLIST_DICT;
}

PropertyList ParsePropertyList(const char* data, size_t length) {
  if (!data || length == 0 || length > UINT32_MAX) return PropertyList();
  plist_t node = nullptr;
  plist_from_memory(data, static_cast<uint32_t>(length), &node);
  return PropertyList(node);
}

bool PropertyListToXml(const void* node, std::string* xml) {
  if (!node) return false;
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(const_cast<void*>(node), &text, &length);
  if (!text) return false;
  xml->assign(text, length);
  plist_to_xml_free(text);
  return true;
}

bool GetPropertyListString(const void* dictionary, const char* key, std::string* value) {
  if (!IsPropertyListDictionary(dictionary) || !key) return false;
  plist_t item = plist_dict_get_item(const_cast<void*>(dictionary), key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return false;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return false;
  value->assign(text, static_cast<size_t>(length));
  return true;
}

void SetPropertyListString(void* dictionary, const char* key, const char* value) {
  if (!IsPropertyListDictionary(dictionary) || !key) return;
  plist_dict_set_item(dictionary, key, plist_new_string(value ? value : ""));
}

void RemovePropertyListKey(void* dictionary, const char* key) {
  if (!IsPropertyListDictionary(dictionary) || !key) return;
  if (plist_dict_get_item(dictionary, key)) plist_dict_remove_item(dictionary, key);
}

std::vector<std::string> PropertyListKeys(const void* dictionary) {
  std::vector<std::string> keys;
  if (!IsPropertyListDictionary(dictionary)) return keys;
  plist_t dict = const_cast<void*>(dictionary);
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    keys.emplace_back(key);
    free(key);
  }
  free(it);
  return keys;
}

namespace {

// On failure errno tells why.
bool ReadWholeFile(const char* path, std::string* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
  bool ok = !ferror(file);
  int readError = errno;
  fclose(file);
  if (!ok) errno = readError;
  return ok;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + strerror(errno);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void KeepDamagedFile(const char* path, const char* why, std::string* problem) {
  std::string kept = std::string(path) + ".bad";
  if (rename(path, kept.c_str()) == 0) {
    *problem = std::string("property-list file ") + path + " " + why + "; kept as " + kept;
  } else {
    *problem = ErrnoText((std::string(why) + " and could not be kept as .bad:").c_str(), path);
  }
}

}  // namespace

PropertyList ReadPropertyListFile(const char* path, PropertyListFileStatus* status,
                                  std::string* problem) {
  *status = PropertyListFileStatus::kMissing;
  std::string bytes;
  if (!path) return PropertyList();
  // A folder or device under that name is not a damaged settings file: it
  // is reported, never renamed, and the next write fails instead.
  struct stat info;
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    *status = PropertyListFileStatus::kUnreadable;
    *problem = std::string("property-list path ") + path + " is not a regular file";
    return PropertyList();
  }
  if (!ReadWholeFile(path, &bytes)) {
    // Only a file that is not there is "missing"; one we cannot read is
    // kept aside so the next write cannot silently replace it.
    if (errno == ENOENT || errno == ENOTDIR) return PropertyList();
    *status = PropertyListFileStatus::kUnreadable;
    KeepDamagedFile(path, "cannot be read", problem);
    return PropertyList();
  }
  PropertyList list = ParsePropertyList(bytes.data(), bytes.size());
  if (!list) {
    *status = PropertyListFileStatus::kUnreadable;
    KeepDamagedFile(path, "does not parse", problem);
    return list;
  }
  *status = PropertyListFileStatus::kLoaded;
  return list;
}

PropertyList LoadPropertyListDictionary(const char* path, PropertyListFileStatus* status,
                                        std::string* problem) {
  PropertyList list = ReadPropertyListFile(path, status, problem);
  if (*status != PropertyListFileStatus::kLoaded) return NewPropertyListDictionary();
  if (IsPropertyListDictionary(list.get())) return list;
  *status = PropertyListFileStatus::kUnreadable;
  KeepDamagedFile(path, "holds no dictionary", problem);
  return NewPropertyListDictionary();
}

bool WritePropertyListFileAtomically(const void* node, const char* path, std::string* problem) {
  std::string xml;
  if (!path || !*path) {
    *problem = "no file name for the property list";
    return false;
  }
  if (!PropertyListToXml(node, &xml)) {
    *problem = std::string("cannot serialise the property list for ") + path;
    return false;
  }
  std::string temporary = std::string(path) + ".tmpXXXXXX";
  int fd = mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) {
    *problem = ErrnoText("cannot create", temporary);
    return false;
  }
  bool ok = WriteAll(fd, xml);
  if (!ok) *problem = ErrnoText("cannot write", temporary);
  if (ok && fchmod(fd, 0600) != 0) {
    ok = false;
    *problem = ErrnoText("cannot set the mode of", temporary);
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    *problem = ErrnoText("cannot sync", temporary);
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    *problem = ErrnoText("cannot close", temporary);
  }
  if (ok && rename(temporary.c_str(), path) != 0) {
    ok = false;
    *problem = ErrnoText("cannot replace", std::string(path));
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}
