#include "host/property_list.h"

#include <plist/plist.h>

#include <dirent.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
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

namespace {

// Arrays and dictionaries nested deeper than this are refused before
// libplist builds them: its parser, copy, free and XML writer, like the
// text repair below, recurse once per level, so a file of a few hundred
// kilobytes nested thousands deep would overflow the stack.  Real files
// are one to three levels deep.
constexpr int kMaxNesting = 64;

enum class Nesting { kFits, kTooDeep, kMalformed };

// The '>' that ends the markup whose name starts at from (for a processing
// instruction the '>' of "?>"), or npos.  Double-quoted attribute values
// may hold '>', and libplist skips them too.
size_t MarkupEnd(std::string_view text, size_t from, bool instruction) {
  bool quoted = false;
  for (size_t i = from; i < text.size(); i++) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == '>' && (!instruction || (i > from && text[i - 1] == '?'))) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool EndsTagName(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// How deep the <array> and <dict> elements of an XML property list nest,
// read in one pass with no recursion, whatever the file holds.  Texts are
// no nesting: a '<' in them starts a comment or CDATA section (skipped
// whole) or a tag, which libplist refuses there.  Markup left open at the
// end is malformed: libplist refuses it as well.
Nesting XmlNesting(std::string_view text) {
  int depth = 0;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    std::string_view rest = text.substr(at);
    size_t end;
    if (rest.substr(0, 4) == "<!--") {
      end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return Nesting::kMalformed;
      at = end + 3;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      end = text.find("]]>", at + 9);
      if (end == std::string_view::npos) return Nesting::kMalformed;
      at = end + 3;
      continue;
    }
    bool instruction = rest.substr(0, 2) == "<?";
    end = MarkupEnd(text, at + (instruction ? 2 : 1), instruction);
    if (end == std::string_view::npos) return Nesting::kMalformed;
    if (instruction || text[at + 1] == '!') {  // the XML declaration, a document type
      at = end + 1;
      continue;
    }
    bool closing = text[at + 1] == '/';
    size_t nameStart = at + (closing ? 2 : 1);
    size_t nameEnd = nameStart;
    while (nameEnd < end && !EndsTagName(text[nameEnd])) nameEnd++;
    std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    if (name == "array" || name == "dict") {
      if (closing) {
        if (depth > 0) depth--;
      } else if (text[end - 1] != '/' && ++depth > kMaxNesting) {
        return Nesting::kTooDeep;
      }
    }
    at = end + 1;
  }
  return Nesting::kFits;
}

uint64_t BigEndian(const unsigned char* p, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; i++) value = value << 8 | p[i];
  return value;
}

// How deep the containers of a binary property list nest, walked from its
// top object with an explicit stack (libplist's own parser recurses, so the
// walk must come before it).  An object several containers refer to is
// walked once; a container holding itself, or anything outside the file's
// bounds, is malformed.
Nesting BinaryNesting(const unsigned char* data, size_t length) {
  const size_t kHeader = 8, kTrailer = 32;
  if (length < kHeader + kTrailer) return Nesting::kMalformed;
  const unsigned char* trailer = data + length - kTrailer;
  size_t offsetSize = trailer[6], refSize = trailer[7];
  uint64_t count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8), table = BigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table < kHeader ||
      table > length - kTrailer || count == 0 || count > (length - kTrailer - table) / offsetSize || top >= count)
    return Nesting::kMalformed;
  const size_t objects = static_cast<size_t>(count);

  struct Container {
    size_t object;
    uint64_t refs;         // references it holds (a dictionary: keys and values)
    const unsigned char* ref;  // the next one
    int height = 0;        // the deepest nesting of the references read so far
  };
  // A container's references, or refs 0 for any other object; false when it
  // does not lie whole between the header and the offset table.
  auto open = [&](size_t object, Container* out) {
    uint64_t at = BigEndian(data + table + object * offsetSize, offsetSize);
    if (at < kHeader || at >= table) return false;
    unsigned marker = data[at];
    unsigned type = marker >> 4;
    *out = Container{object, 0, nullptr};
    if (type != 0xa && type != 0xb && type != 0xc && type != 0xd) return true;
    uint64_t items = marker & 0xf;
    at++;
    if (items == 0xf) {  // the count follows as an integer object
      if (at >= table || data[at] >> 4 != 0x1 || (data[at] & 0xf) > 3) return false;
      size_t size = size_t{1} << (data[at] & 0xf);
      if (table - at - 1 < size) return false;
      items = BigEndian(data + at + 1, size);
      at += 1 + size;
    }
    uint64_t refs = type == 0xd ? items * 2 : items;
    if (items > UINT32_MAX || refs > (table - at) / refSize) return false;
    out->refs = refs;
    out->ref = data + at;
    return true;
  };
  enum : unsigned char { kUnseen, kOnPath, kDone };
  std::vector<unsigned char> state(objects, kUnseen);
  std::vector<int> height(objects, 0);  // containers from an object down, itself included
  std::vector<Container> path;
  Container first{};
  if (!open(static_cast<size_t>(top), &first)) return Nesting::kMalformed;
  if (!first.ref) return Nesting::kFits;  // no container at all
  path.push_back(first);
  state[first.object] = kOnPath;
  while (!path.empty()) {
    Container& current = path.back();
    if (current.refs == 0) {
      size_t object = current.object;
      int levels = current.height + 1;
      height[object] = levels;
      state[object] = kDone;
      path.pop_back();
      if (!path.empty()) path.back().height = std::max(path.back().height, levels);
      continue;
    }
    uint64_t child = BigEndian(current.ref, refSize);
    current.ref += refSize;
    current.refs--;
    if (child >= count || state[child] == kOnPath) return Nesting::kMalformed;
    if (state[child] == kDone) {
      if (path.size() + static_cast<size_t>(height[child]) > static_cast<size_t>(kMaxNesting)) return Nesting::kTooDeep;
      current.height = std::max(current.height, height[child]);
      continue;
    }
    Container next{};
    if (!open(static_cast<size_t>(child), &next)) return Nesting::kMalformed;
    if (!next.ref) {  // no container
      state[child] = kDone;
      continue;
    }
    if (path.size() + 1 > static_cast<size_t>(kMaxNesting)) return Nesting::kTooDeep;
    state[child] = kOnPath;
    path.push_back(next);
  }
  return Nesting::kFits;
}

// ParsePropertyList; *tooDeep tells a list refused for its nesting.
PropertyList ParseWithinNesting(const char* data, size_t length, bool* tooDeep) {
  *tooDeep = false;
  if (!data || length == 0 || length > UINT32_MAX) return PropertyList();
  std::string_view text(data, length);
  Nesting nesting = text.substr(0, 6) == "bplist"
                        ? BinaryNesting(reinterpret_cast<const unsigned char*>(data), length)
                        : XmlNesting(text);
  if (nesting != Nesting::kFits) {
    *tooDeep = nesting == Nesting::kTooDeep;
    return PropertyList();
  }
  plist_t node = nullptr;
  plist_from_memory(data, static_cast<uint32_t>(length), &node);
  return PropertyList(node);
}

}  // namespace

PropertyList ParsePropertyList(const char* data, size_t length) {
  bool tooDeep;
  return ParseWithinNesting(data, length, &tooDeep);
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

bool GetPropertyListInteger(const void* dictionary, const char* key, long long* value) {
  if (!IsPropertyListDictionary(dictionary) || !key) return false;
  plist_t item = plist_dict_get_item(const_cast<void*>(dictionary), key);
  if (!item || plist_get_node_type(item) != PLIST_UINT) return false;
  uint64_t bits = 0;
  plist_get_uint_val(item, &bits);
  // libplist keeps every integer in 64 bits; negative numbers are their
  // two's complement.
  *value = static_cast<long long>(bits);
  return true;
}

void SetPropertyListInteger(void* dictionary, const char* key, long long value) {
  if (!IsPropertyListDictionary(dictionary) || !key) return;
  plist_dict_set_item(dictionary, key, plist_new_uint(static_cast<uint64_t>(value)));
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

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The file a settings path stands for: a symbolic link is followed (to a
// target that need not exist yet), so that writes replace the target and
// the link stays.  Relative targets count from the link's folder.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    char target[PATH_MAX];
    ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n <= 0) return current;
    std::string next(target, static_cast<size_t>(n));
    current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
  }
  return current;
}

// Keeps a damaged file as "<path>.bad", or the first free of "<path>.bad.1",
// ".bad.2" ... so that an earlier kept file is never replaced.
void KeepDamagedFile(const char* path, const char* why, std::string* problem) {
  std::string base = std::string(path) + ".bad";
  for (int n = 0; n < 1000; n++) {
    std::string kept = n == 0 ? base : base + "." + std::to_string(n);
    // link() refuses an existing name, where rename() would replace it.
    if (link(path, kept.c_str()) == 0) {
      unlink(path);
      *problem = std::string("property-list file ") + path + " " + why + "; kept as " + kept;
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a rename to a name seen free.
    struct stat info;
    if (lstat(kept.c_str(), &info) == 0) continue;
    if (rename(path, kept.c_str()) == 0) {
      *problem = std::string("property-list file ") + path + " " + why + "; kept as " + kept;
      return;
    }
    break;
  }
  *problem = ErrnoText((std::string(why) + " and could not be kept as .bad:").c_str(), path);
}

// Holds the advisory lock of the folder holding a store: every process
// that writes a store there (through PropertyListStore) takes it, so their
// read-merge-write steps and the removal of stale temporaries never
// interleave.  A folder that cannot be opened gives no lock (held() false).
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The temporary name pattern of WritePropertyListFileAtomically.
const char kTemporarySuffix[] = ".tmpXXXXXX";

// Removes the temporaries a killed write left beside target.  Only called
// with the folder's lock held: no write is running then, so every such
// file is stale.
void RemoveStaleTemporaries(const std::string& target) {
  std::string folder = FolderOf(target);
  std::string prefix = BaseNameOf(target) + ".tmp";
  size_t length = prefix.size() + 6;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() == length && name.compare(0, prefix.size(), prefix) == 0)
      unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

// Reads target (links already followed); its bytes go to *bytes when given.
PropertyList ReadResolvedFile(const std::string& target, PropertyListFileStatus* status, std::string* problem,
                              std::string* bytesOut = nullptr, const std::string* known = nullptr,
                              bool* same = nullptr) {
  *status = PropertyListFileStatus::kMissing;
  if (same) *same = false;
  // A folder or device under that name is not a damaged settings file: it
  // is reported, never renamed, and the next write fails instead.
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    *status = PropertyListFileStatus::kUnreadable;
    *problem = "property-list path " + target + " is not a regular file";
    return PropertyList();
  }
  // A file beyond the limit is not read at all: parsed, it would stall
  // whoever reads it (the parser's time grows faster than the file).  It
  // is kept aside whole, so that nothing written later replaces it.
  if (exists && static_cast<uint64_t>(info.st_size) > kMaxPropertyListFileBytes) {
    *status = PropertyListFileStatus::kUnreadable;
    char why[160];
    snprintf(why, sizeof why, "is %.1f MiB, more than the %zu MiB a property list may hold",
             static_cast<double>(info.st_size) / (1 << 20), kMaxPropertyListFileBytes >> 20);
    KeepDamagedFile(target.c_str(), why, problem);
    return PropertyList();
  }
  std::string bytes;
  if (!ReadWholeFile(target.c_str(), &bytes)) {
    if (errno == ENOENT || errno == ENOTDIR) return PropertyList();
    // Descriptors used up or an I/O error say nothing of the file's
    // content: it is left alone, and nothing may be written over it.
    *status = PropertyListFileStatus::kReadFailed;
    *problem = ErrnoText("cannot read the property-list file", target);
    return PropertyList();
  }
  if (known && same && !bytes.empty() && bytes == *known) {
    // Exactly the text the caller holds parsed already: no need to parse.
    *same = true;
    *status = PropertyListFileStatus::kLoaded;
    return PropertyList();
  }
  bool tooDeep;
  PropertyList list = ParseWithinNesting(bytes.data(), bytes.size(), &tooDeep);
  if (bytesOut) *bytesOut = std::move(bytes);
  if (!list) {
    *status = PropertyListFileStatus::kUnreadable;
    KeepDamagedFile(target.c_str(), tooDeep ? "is nested too deeply" : "does not parse", problem);
    return list;
  }
  *status = PropertyListFileStatus::kLoaded;
  return list;
}

// Length of the UTF-8 sequence at p (up to end) that XML can hold, or 0
// for a control character or a byte that does not start a valid sequence.
size_t StorableSequence(const unsigned char* p, const unsigned char* end) {
  unsigned c = p[0];
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  if (c < 0x7f) return 1;
  if (c == 0x7f) return 0;
  size_t n;
  unsigned code;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    code = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    code = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3f);
  }
  // Overlong forms, surrogates, beyond U+10FFFF, C1 controls and the two
  // non-characters XML excludes.
  static const unsigned kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  if (code <= 0x9f || code == 0xfffe || code == 0xffff) return 0;
  return n;
}

bool IsStorable(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = StorableSequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// text with every byte XML cannot hold replaced by U+FFFD.
std::string MakeStorable(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = StorableSequence(p, end);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      p++;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

// Calls visit(key, item) for every entry of a dictionary, in order.
template <typename Visit>
void ForEachEntry(plist_t dict, Visit visit) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    if (!key) break;
    visit(key, item);
    free(key);
  }
  free(it);
}

std::string StringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// True when a string or dictionary key in node holds text XML cannot hold.
bool NeedsRepair(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return !IsStorable(StringOf(node));
    case PLIST_ARRAY:
      for (uint32_t i = 0; i < plist_array_get_size(node); i++)
        if (NeedsRepair(plist_array_get_item(node, i))) return true;
      return false;
    case PLIST_DICT: {
      bool needed = false;
      ForEachEntry(node, [&](const char* key, plist_t item) { needed = needed || !IsStorable(key) || NeedsRepair(item); });
      return needed;
    }
    default:
      return false;
  }
}

// Replaces, in place, the strings and dictionary keys of node that XML
// cannot hold.
void RepairTexts(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::string value = StringOf(node);
      if (!IsStorable(value)) plist_set_string_val(node, MakeStorable(value).c_str());
      break;
    }
    case PLIST_ARRAY:
      for (uint32_t i = 0; i < plist_array_get_size(node); i++) RepairTexts(plist_array_get_item(node, i));
      break;
    case PLIST_DICT: {
      std::vector<std::string> badKeys;
      ForEachEntry(node, [&](const char* key, plist_t item) {
        RepairTexts(item);
        if (!IsStorable(key)) badKeys.emplace_back(key);
      });
      for (const std::string& key : badKeys) {
        plist_t item = plist_dict_get_item(node, key.c_str());
        plist_dict_set_item(node, MakeStorable(key).c_str(), plist_copy(item));
        plist_dict_remove_item(node, key.c_str());
      }
      break;
    }
    default:
      break;
  }
}

// What a value of a settings dictionary reads as: its text, or false for a
// kind no setting can hold (*kind then names it).
bool SettingText(plist_t item, std::string* value, const char** kind) {
  switch (plist_get_node_type(item)) {
    case PLIST_STRING:
      *value = StringOf(item);
      return true;
    case PLIST_UINT: {
      uint64_t bits = 0;
      plist_get_uint_val(item, &bits);
      // libplist keeps every integer in 64 bits, negative ones as their
      // two's complement.
      *value = std::to_string(static_cast<long long>(bits));
      return true;
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(item, &number);
      char text[64];
      snprintf(text, sizeof text, "%.17g", number);
      *value = text;
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t truth = 0;
      plist_get_bool_val(item, &truth);
      *value = truth ? "1" : "0";
      return true;
    }
    case PLIST_ARRAY: *kind = "an array"; return false;
    case PLIST_DICT: *kind = "a dictionary"; return false;
    case PLIST_DATA: *kind = "data"; return false;
    case PLIST_DATE: *kind = "a date"; return false;
    default: *kind = "a value of no known kind"; return false;
  }
}

// The XML text of node as a settings file holds it: texts XML cannot hold
// (a store written before they were refused) become U+FFFD, so that the
// file stays readable by every reader.
bool SerialiseForFile(const void* node, std::string* xml) {
  if (!node) return false;
  PropertyList repaired;
  if (NeedsRepair(static_cast<plist_t>(const_cast<void*>(node)))) {
    repaired = CopyPropertyList(node);
    RepairTexts(static_cast<plist_t>(repaired.get()));
    node = repaired.get();
  }
  return PropertyListToXml(node, xml);
}

// Writes xml to target (links already followed) through a temporary file
// in the same folder, synced and renamed over the old file.
bool WriteTextAtomically(const std::string& xml, const std::string& target, std::string* problem) {
  std::string temporary = target + kTemporarySuffix;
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
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    *problem = ErrnoText("cannot replace", target);
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

// WritePropertyListFileAtomically on a path whose links are followed.
bool WriteResolvedFile(const void* node, const std::string& target, std::string* problem) {
  std::string xml;
  if (!node) {
    *problem = "no property list to write to " + target;
    return false;
  }
  if (!SerialiseForFile(node, &xml)) {
    *problem = "cannot serialise the property list for " + target;
    return false;
  }
  return WriteTextAtomically(xml, target, problem);
}

// Text of a settings file as this store writes it (libplist's XML form):
// the root dictionary's entries are the lines that start with one tab,
// "\t<key>K</key>" then the value's lines; deeper levels have more tabs,
// and a "<" inside a text is always written as "&lt;".  So the entry of a
// key is found, replaced or removed in the text without parsing it, and a
// new one goes before the root's "</dict>".
const char kEntryStart[] = "\n\t<key>";
const char kRootEnd[] = "\n</dict>\n</plist>";

void AppendEscaped(std::string* out, const std::string& text) {
  for (char c : text) {
    if (c == '&') *out += "&amp;";
    else if (c == '<') *out += "&lt;";
    else if (c == '>') *out += "&gt;";
    else *out += c;
  }
}

// Keys and values the splice leaves to the full writer: a key holding a
// quote (which another libplist may write as an entity, so the key's entry
// would not be found), and a carriage return anywhere (XML readers turn a
// written one into a line feed).
bool SpliceableKey(const std::string& key) { return key.find_first_of("\"'\r") == std::string::npos; }
bool SpliceableValue(const std::string& value) { return value.find('\r') == std::string::npos; }

// Applies the current value in values (a string, or none) of each changed
// key to text; false when the text is not of the expected shape or a key
// or value is not spliceable (the caller then writes the whole list).
template <typename Keys>
bool SpliceEntries(std::string* text, const Keys& keys, plist_t values) {
  const size_t rootEnd = text->rfind(kRootEnd);
  if (rootEnd == std::string::npos || text->find(kRootEnd, rootEnd + 1) != std::string::npos) return false;
  for (const std::string& key : keys) {
    if (!SpliceableKey(key)) return false;
    std::string entry;
    plist_t item = plist_dict_get_item(values, key.c_str());
    if (item) {
      if (plist_get_node_type(item) != PLIST_STRING) return false;
      const std::string value = StringOf(item);
      if (!SpliceableValue(value)) return false;
      entry = "\t<key>";
      AppendEscaped(&entry, key);
      entry += "</key>\n\t";
      if (value.empty()) {
        entry += "<string></string>\n";
      } else {
        entry += "<string>";
        AppendEscaped(&entry, value);
        entry += "</string>\n";
      }
    }
    std::string marker = kEntryStart;
    AppendEscaped(&marker, key);
    marker += "</key>\n";
    const size_t at = text->find(marker);
    if (at == std::string::npos) {
      text->insert(text->rfind(kRootEnd) + 1, entry);
      continue;
    }
    const size_t begin = at + 1;
    size_t end = text->find(kEntryStart, at + marker.size());
    if (end == std::string::npos) end = text->rfind(kRootEnd);
    if (end == std::string::npos || end < begin) return false;
    text->replace(begin, end + 1 - begin, entry);
  }
  return true;
}

}  // namespace

PropertyList ReadPropertyListFile(const char* path, PropertyListFileStatus* status,
                                  std::string* problem) {
  *status = PropertyListFileStatus::kMissing;
  if (!path) return PropertyList();
  return ReadResolvedFile(ResolveLinks(path), status, problem);
}

PropertyList LoadPropertyListDictionary(const char* path, PropertyListFileStatus* status,
                                        std::string* problem) {
  PropertyList list = ReadPropertyListFile(path, status, problem);
  if (*status != PropertyListFileStatus::kLoaded) return NewPropertyListDictionary();
  if (IsPropertyListDictionary(list.get())) return list;
  *status = PropertyListFileStatus::kUnreadable;
  KeepDamagedFile(ResolveLinks(path).c_str(), "holds no dictionary", problem);
  return NewPropertyListDictionary();
}

bool WritePropertyListFileAtomically(const void* node, const char* path, std::string* problem) {
  if (!path || !*path) {
    *problem = "no file name for the property list";
    return false;
  }
  return WriteResolvedFile(node, ResolveLinks(path), problem);
}

bool IsStorablePropertyListText(const char* text) { return !text || IsStorable(text); }

// ---- PropertyListStore ----

void PropertyListStore::ApplyChanges(void* dictionary) const {
  for (const auto& [key, change] : changes_) {
    if (change.remove) {
      RemovePropertyListKey(dictionary, key.c_str());
    } else if (!change.onlyIfMissing || !plist_dict_get_item(static_cast<plist_t>(dictionary), key.c_str())) {
      SetPropertyListString(dictionary, key.c_str(), change.value.c_str());
    }
  }
}

PropertyListFileStatus PropertyListStore::Load(const std::string& path, std::string* problem) {
  path_ = path;
  std::string target = ResolveLinks(path);
  FolderLock lock(FolderOf(target));
  if (lock.held()) RemoveStaleTemporaries(target);
  PropertyListFileStatus status;
  fileText_.clear();
  PropertyList list = ReadResolvedFile(target, &status, problem, &fileText_);
  if (status == PropertyListFileStatus::kLoaded && !IsPropertyListDictionary(list.get())) {
    status = PropertyListFileStatus::kUnreadable;
    KeepDamagedFile(target.c_str(), "holds no dictionary", problem);
  }
  loaded_ = status != PropertyListFileStatus::kReadFailed;
  textIsOurs_ = false;
  fileSeen_ = FileSeen{};
  if (status == PropertyListFileStatus::kLoaded) fileSeen_.Note(target);
  if (status != PropertyListFileStatus::kLoaded) fileText_.clear();
  values_ = status == PropertyListFileStatus::kLoaded ? std::move(list) : NewPropertyListDictionary();
  ignoredNotes_.clear();
  ForEachEntry(static_cast<plist_t>(values_.get()), [&](const char* key, plist_t item) {
    std::string text;
    const char* kind = nullptr;
    if (!SettingText(item, &text, &kind))
      ignoredNotes_.push_back("key \"" + MakeStorable(key) + "\" in " + target + " holds " + kind + "; ignored");
  });
  ApplyChanges(values_.get());
  return status;
}


bool PropertyListStore::Get(const char* key, std::string* value) const {
  if (!IsPropertyListDictionary(values_.get()) || !key) return false;
  plist_t item = plist_dict_get_item(values_.get(), key);
  const char* kind = nullptr;
  return item && SettingText(item, value, &kind);
}

std::vector<std::string> PropertyListStore::TakeIgnoredValueNotes() {
  std::vector<std::string> notes;
  notes.swap(ignoredNotes_);
  return notes;
}

void PropertyListStore::Set(const char* key, const char* value, bool onlyIfMissing) {
  if (!key) return;
  if (!values_) values_ = NewPropertyListDictionary();
  Change change;
  change.remove = value == nullptr;
  change.onlyIfMissing = onlyIfMissing && value != nullptr;
  if (value) change.value = value;
  // A later plain change replaces a pending one; a default never replaces
  // a pending plain change.
  auto it = changes_.find(key);
  if (change.onlyIfMissing && it != changes_.end() && !it->second.onlyIfMissing) return;
  changes_[key] = change;
  if (change.remove)
    RemovePropertyListKey(values_.get(), key);
  else
    SetPropertyListString(values_.get(), key, value);
}

bool PropertyListStore::Flush(std::string* problem) {
  if (changes_.empty()) return true;
  if (path_.empty()) {
    *problem = "no file name for the property list";
    return false;
  }
  std::string target = ResolveLinks(path_);
  FolderLock lock(FolderOf(target));
  if (!lock.held()) {
    *problem = ErrnoText("cannot lock the folder of", target);
    return false;
  }
  // Under the lock the file is read again (another process may have
  // replaced it since) and only this process's changes go on top of it.
  // When it still holds the very text this process last read or wrote,
  // the working dictionary, which holds the changes already, is that file:
  // the text this process wrote gets the changed entries spliced in, so a
  // write costs what it changes, not a new rendering of every key.
  PropertyListFileStatus status = PropertyListFileStatus::kLoaded;
  std::string readProblem;
  bool same = false;
  PropertyList list;
  // The file as this process left it (same inode, size and time) is not
  // read again.
  struct stat info;
  if (loaded_ && fileSeen_.valid && stat(target.c_str(), &info) == 0 && fileSeen_.Matches(info))
    same = !fileText_.empty();
  if (!same) list = ReadResolvedFile(target, &status, &readProblem, nullptr, &fileText_, &same);
  if (status == PropertyListFileStatus::kReadFailed) {
    *problem = readProblem;
    return false;
  }
  std::string xml;
  PropertyList merged;
  bool rendered = false;
  if (same && loaded_) {
    if (textIsOurs_) {
      xml = fileText_;
      std::vector<std::string> keys;
      for (const auto& [key, change] : changes_) keys.push_back(key);
      rendered = SpliceEntries(&xml, keys, static_cast<plist_t>(values_.get()));
    }
    if (!rendered && !SerialiseForFile(values_.get(), &xml)) {
      *problem = "cannot serialise the property list for " + target;
      return false;
    }
  } else {
    if (status == PropertyListFileStatus::kLoaded && IsPropertyListDictionary(list.get())) {
      merged = std::move(list);
    } else {
      if (status == PropertyListFileStatus::kLoaded) KeepDamagedFile(target.c_str(), "holds no dictionary", &readProblem);
      // Missing or damaged (kept aside): this process's whole copy.
      merged = CopyPropertyList(values_.get());
      if (!merged) merged = NewPropertyListDictionary();
    }
    ApplyChanges(merged.get());
    if (!SerialiseForFile(merged.get(), &xml)) {
      *problem = "cannot serialise the property list for " + target;
      return false;
    }
  }
  fileSeen_ = FileSeen{};
  if (!WriteTextAtomically(xml, target, problem)) return false;
  fileSeen_.Note(target);
  fileText_ = std::move(xml);
  textIsOurs_ = true;
  if (merged) values_ = std::move(merged);
  changes_.clear();
  loaded_ = true;
  return true;
}

void PropertyListStore::Reset() {
  path_.clear();
  values_.reset();
  changes_.clear();
  fileText_.clear();
  textIsOurs_ = false;
  fileSeen_ = FileSeen{};
  loaded_ = false;
}

void PropertyListStore::FileSeen::Note(const std::string& target) {
  struct stat info;
  valid = stat(target.c_str(), &info) == 0;
  if (!valid) return;
  device = info.st_dev;
  inode = info.st_ino;
  size = info.st_size;
  seconds = info.st_mtim.tv_sec;
  nanoseconds = info.st_mtim.tv_nsec;
}

bool PropertyListStore::FileSeen::Matches(const struct stat& info) const {
  return valid && device == info.st_dev && inode == info.st_ino && size == info.st_size &&
         seconds == info.st_mtim.tv_sec && nanoseconds == info.st_mtim.tv_nsec;
}
