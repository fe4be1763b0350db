// INI-style text files: section headers ("[name]"), key lines ("key=value")
// and comment lines ('#' or ';').  A file is kept as an ordered list of
// records, one per header or key line, each carrying the comment lines that
// stood above it, so it can be edited and written back without losing its
// comments or its order.  A line of neither kind is kept as comment text.
//
// The static operations load the whole file, query or change it and, when
// they change it, write it back whole; two writers of one file overwrite
// each other, so callers that share a file serialise their calls.
#ifndef BASE_INI_FILE_H
#define BASE_INI_FILE_H

#include <cstddef>
#include <string>
#include <vector>

class CIniFile {
 public:
  using CommentChar = char;

  // One section header (empty keyText) or key line.
  struct Record {
    std::string leadingComments;  // comment lines above it, each ending in "\n"
    char commentMark = ' ';       // ' ' active, else the character that comments it out
    std::string sectionText;      // the section it belongs to (a header: its name)
    std::string keyText;
    std::string valueText;
  };
  using RecordList = std::vector<Record>;

  // A whole file: its records and the comment lines after the last one.
  struct FileContent {
    RecordList records;
    std::string trailingComments;
  };

  // Matches a record of this section and key, byte for byte.
  struct RecordSectionKeyIs {
    std::string section;
    std::string key;
    bool operator()(const Record& record) const {
      return record.sectionText == section && record.keyText == key;
    }
  };

  CIniFile();
  virtual ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Object form: holds one loaded file and answers lookups from memory,
  // resuming near the previous hit.
  bool Load(const std::string& fileName);
  RecordList GetRecord(const std::string& key, const std::string& section);
  std::string GetValueDef(const std::string& section, const std::string& key, const std::string& defaultValue);

  // Static form.  Load leaves the content as it was when the file cannot be
  // opened and returns true either way.
  static bool Load(const std::string& fileName, FileContent& content);
  static bool Save(const std::string& fileName, const FileContent& content);
  static bool Create(const std::string& fileName);
  static std::string Content(const std::string& fileName);
  static std::vector<std::string> GetSectionNames(const std::string& fileName);
  static RecordList GetSections(const std::string& fileName);
  static RecordList GetSection(const std::string& section, const std::string& fileName);
  static bool SectionExists(const std::string& section, const std::string& fileName);
  static bool RecordExists(std::string key, const std::string& section, const std::string& fileName);
  static RecordList GetRecord(const std::string& key, const std::string& section, const std::string& fileName);
  static std::string GetValue(const std::string& key, const std::string& section, const std::string& fileName);
  // Refuses (false, file unchanged) a section, key or value holding a line
  // break, a key holding "=" or left empty by trimming, and a section
  // holding "]": each would read back as other lines or other keys.
  static bool SetValue(std::string key, const std::string& value, const std::string& section,
                       const std::string& fileName);
  static bool AddSection(const std::string& section, const std::string& fileName);
  static bool RenameSection(const std::string& oldName, const std::string& newName, const std::string& fileName);
  static bool CommentRecord(CommentChar mark, const std::string& key, const std::string& section,
                            const std::string& fileName);
  static bool UnCommentRecord(const std::string& key, const std::string& section, const std::string& fileName);
  static bool CommentSection(CommentChar mark, const std::string& section, const std::string& fileName);
  static bool UnCommentSection(const std::string& section, const std::string& fileName);
  static bool DeleteRecord(const std::string& key, const std::string& section, const std::string& fileName);
  static bool DeleteSection(const std::string& section, const std::string& fileName);
  static bool SetSectionComments(std::string comments, const std::string& section, const std::string& fileName);
  static bool SetRecordComments(std::string comments, const std::string& key, const std::string& section,
                                const std::string& fileName);

  // Trims characters of the set from both ends (mode 0), the start (1) or
  // the end (any larger mode).
  static void Trim(std::string& text, const std::string& characters, int mode);
  static std::string TrimStr(std::string text, const std::string& characters, int mode);

 private:
  RecordList records_;
  bool loaded_ = false;
  size_t position_ = 0;  // the remembered search position (records_.size() = end)
};

#endif  // BASE_INI_FILE_H
