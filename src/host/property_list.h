// Property lists: the small part of the CoreFoundation property-list and
// dictionary calls the settings store and the preset groups need, over
// libplist.  Files are the standard XML property-list format, so they stay
// readable by the usual plist tools.
#ifndef HOST_PROPERTY_LIST_H
#define HOST_PROPERTY_LIST_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// Parses XML or binary property-list bytes; null when they are not one.
PropertyList ParsePropertyList(const char* data, size_t length);
// The XML form of node; false when it cannot be serialised.
bool PropertyListToXml(const void* node, std::string* xml);

// Dictionary of text values.  A value that is not a string reads as absent.
bool GetPropertyListString(const void* dictionary, const char* key, std::string* value);
void SetPropertyListString(void* dictionary, const char* key, const char* value);
void RemovePropertyListKey(void* dictionary, const char* key);
std::vector<std::string> PropertyListKeys(const void* dictionary);

enum class PropertyListFileStatus {
  kLoaded,     // the file held a dictionary
  kMissing,    // no such file (or it could not be opened)
  kUnreadable  // it exists but is not a property-list dictionary
};

// Reads the property list in path (any root type).  A file that exists but
// does not parse is renamed to "<path>.bad" (status kUnreadable, reason in
// *problem) and null is returned; a missing file gives null and kMissing.
// A path naming a folder or device gives kUnreadable and is left in place.
PropertyList ReadPropertyListFile(const char* path, PropertyListFileStatus* status,
                                  std::string* problem);

// Reads a settings file into a dictionary.  When the file exists but cannot
// be parsed, it is renamed to "<path>.bad" so that the next write cannot
// destroy the settings it may still hold (a root that is not a dictionary
// counts as damaged); *problem then says what happened.
// The result is always a dictionary (empty unless kLoaded).
PropertyList LoadPropertyListDictionary(const char* path, PropertyListFileStatus* status,
                                        std::string* problem);

// Writes node as XML to path through a temporary file in the same folder,
// synced and renamed over the old file, so that a crash leaves either the
// old or the new file whole.  The file gets mode 0600 (settings hold the
// stream key).  On failure returns false with the reason in *problem.
bool WritePropertyListFileAtomically(const void* node, const char* path, std::string* problem);

#endif  // HOST_PROPERTY_LIST_H
