// Property lists: the small part of the CoreFoundation property-list and
// dictionary calls the settings store and the preset groups need, over
// libplist.  Files are the standard XML property-list format, so they stay
// readable by the usual plist tools.
#ifndef HOST_PROPERTY_LIST_H
#define HOST_PROPERTY_LIST_H

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct stat;

// Frees a libplist node tree.
struct PropertyListDeleter {
  void operator()(void* node) const;
};

// An owned property-list node (a libplist plist_t); null means "none".
using PropertyList = std::unique_ptr<void, PropertyListDeleter>;

PropertyList NewPropertyListDictionary();
// A deep copy of node (null for a null node).
PropertyList CopyPropertyList(const void* node);
bool IsPropertyListDictionary(const void* node);

// Parses XML or binary property-list bytes; null when they are not one, or
// when their arrays and dictionaries nest more than 64 deep (checked before
// libplist builds the tree, whose handling recurses once per level).
PropertyList ParsePropertyList(const char* data, size_t length);
// The XML form of node; false when it cannot be serialised.
bool PropertyListToXml(const void* node, std::string* xml);

// Dictionary of text values.  A value that is not a string reads as absent.
bool GetPropertyListString(const void* dictionary, const char* key, std::string* value);
void SetPropertyListString(void* dictionary, const char* key, const char* value);
void RemovePropertyListKey(void* dictionary, const char* key);
// Dictionary of integer numbers (<integer> in XML).  A value that is not
// an integer reads as absent.
bool GetPropertyListInteger(const void* dictionary, const char* key, long long* value);
void SetPropertyListInteger(void* dictionary, const char* key, long long value);
std::vector<std::string> PropertyListKeys(const void* dictionary);

// The largest property-list file read, as the XML library's own limit: a
// larger one is refused and kept aside (see ReadPropertyListFile).
constexpr size_t kMaxPropertyListFileBytes = size_t{4} << 20;

enum class PropertyListFileStatus {
  kLoaded,      // the file held a dictionary
  kMissing,     // no such file
  kUnreadable,  // it was read whole but is not a property-list dictionary (or is no plain file)
  kReadFailed   // opening or reading it failed (descriptors used up, I/O error): nothing is known of it
};

// Reads the property list in path (any root type), following symbolic
// links.  A file larger than kMaxPropertyListFileBytes is not read and is
// kept aside as a damaged one is.  A file read whole that does not parse
// (or nests too deeply, see ParsePropertyList) is renamed to "<path>.bad" (an earlier one is
// kept: then "<path>.bad.1", ".bad.2" ...; status kUnreadable, reason in
// *problem) and null is returned; a missing
// file gives null and kMissing.  A path naming a folder or device gives
// kUnreadable and is left in place.  An open or read error gives
// kReadFailed and leaves the file alone: it may be sound.
PropertyList ReadPropertyListFile(const char* path, PropertyListFileStatus* status,
                                  std::string* problem);

// Reads a settings file into a dictionary.  When the file was read but
// cannot be parsed, it is renamed as ReadPropertyListFile does so that the
// next write cannot destroy the settings it may still hold (a root that is
// not a dictionary counts as damaged); *problem then says what happened.
// The result is always a dictionary (empty unless kLoaded).
PropertyList LoadPropertyListDictionary(const char* path, PropertyListFileStatus* status,
                                        std::string* problem);

// Writes node as XML to path (to its target when path is a symbolic link)
// through a temporary file in the same folder, synced and renamed over the
// old file, so that a crash leaves either the old or the new file whole.
// The file gets mode 0600 (settings hold the stream key).  Texts that XML
// cannot hold (control characters, bytes that are not UTF-8) are written
// as U+FFFD, so that every standard reader accepts the file.  On failure
// returns false with the reason in *problem.
bool WritePropertyListFileAtomically(const void* node, const char* path, std::string* problem);

// True when text can be stored in a property-list file as it is: valid
// UTF-8 without control characters other than tab, line feed and
// carriage return.
bool IsStorablePropertyListText(const char* text);

// One settings store file shared with other processes.  The store keeps a
// working dictionary in memory (reads never touch the disk) and the keys
// this process changed since its last write.  A write takes an advisory
// lock on the store's folder, reads the file again, applies only this
// process's changes, writes atomically and releases the lock, so that processes sharing a store keep each other's
// keys.  Not thread-safe: its owner holds a lock around every call.
class PropertyListStore {
 public:
  // Reads the store at path.  Stale temporary files of earlier writes that
  // were cut off are removed first.  A damaged file is kept aside as
  // ReadPropertyListFile does; after kReadFailed the store is not loaded
  // (loaded() is false) and a write only happens once a read succeeds.
  // Changes not yet written are kept.
  PropertyListFileStatus Load(const std::string& path, std::string* problem);
  bool loaded() const { return loaded_; }
  const std::string& path() const { return path_; }

  // The working dictionary: the file as last read or written, with this
  // process's changes.  A value written by hand or by another tool as a
  // number or a truth value (<integer>, <real>, <true/>, <false/>) reads as
  // its decimal text ("41770", "2.5", "1", "0"); a value of a kind no
  // setting can hold (array, dictionary, data, date) reads as absent.
  bool Get(const char* key, std::string* value) const;
  // Once per load: a line for each key whose value is of a kind no setting
  // can hold ("key \"K\" holds an array; ignored"), for the owner to log.
  std::vector<std::string> TakeIgnoredValueNotes();
  // Sets (null value: removes) key in the working dictionary and notes it
  // for the next Flush.  With onlyIfMissing the file's own value wins
  // (a default written back must not replace another process's setting).
  void Set(const char* key, const char* value, bool onlyIfMissing = false);
  bool HasChanges() const { return !changes_.empty(); }

  // Writes the noted changes (nothing when there are none).  False with
  // the reason in *problem; the changes then stay noted for the next try.
  bool Flush(std::string* problem);

  // Forgets everything (path, values, changes).
  void Reset();

 private:
  struct Change {
    bool remove = false;
    bool onlyIfMissing = false;
    std::string value;
  };
  void ApplyChanges(void* dictionary) const;

  std::string path_;
  PropertyList values_;
  std::map<std::string, Change> changes_;
  // The file's text as this process last read or wrote it; textIsOurs_
  // when this process wrote it (then changes are spliced into it).
  std::string fileText_;
  bool textIsOurs_ = false;
  // The file as last read or written: a write finds it unchanged by its
  // identity and time, without reading it again.
  struct FileSeen {
    bool valid = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0, nanoseconds = 0;
    void Note(const std::string& target);
    bool Matches(const struct stat& info) const;
  };
  FileSeen fileSeen_;
  std::vector<std::string> ignoredNotes_;
  bool loaded_ = false;
};

#endif  // HOST_PROPERTY_LIST_H
