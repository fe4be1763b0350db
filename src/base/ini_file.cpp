/*
 * Turns INI text into an ordered vector of records and back, and builds its file queries and edits
 * on that round trip. ParseLines reads and WrittenForm writes; an edit loads the file, changes the
 * vector and saves it whole. Lookups compare only section and key text, so a record that is
 * commented out is found like an active one. The object form keeps its records in memory and
 * remembers where its last hit was, while the lookup counters and the last name are shared by all
 * objects of the process.
 */
#include "base/ini_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/log.h"

namespace {

constexpr const char* kWhitespace = " \t\n\r";
// Backwards step of a lookup's start before the remembered position.
constexpr size_t kSearchBackStep = 5;

// Lookup statistics of the object form, process-wide.  The counters are
// atomic; the previous lookup's name is guarded by its own lock.
std::atomic<int> c1{0};  // second searches that found the record
std::atomic<int> c2{0};  // second searches
// A lookup on an object that has loaded nothing returns before it is counted here.
std::atomic<int> c3{0};  // all lookups
std::mutex laststrLock;
std::string laststr;  // guarded by laststrLock

// An empty key is all that tells a header from a key line, so no key record may be stored with
// one: ParseLines keeps such lines as comment text and SetValue refuses them.
bool IsHeader(const CIniFile::Record& record) { return record.keyText.empty(); }

// WrittenForm puts a whole record on one line, so a '\n' inside a name or value would split it in
// two at the next load.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A record's comment mark is written before its line: only the two comment
// characters (and ' ', active) read back as that same record.
bool IsCommentMark(char mark) { return mark == '#' || mark == ';' || mark == ' '; }

// Whether every line of a record's leading comments reads back as comment
// text: a line holding '=' or starting with '[' (after an optional comment
// character) would load as a record of its own, a key or a header.
bool ReadsBackAsComments(const std::string& comments) {
  std::istringstream in(comments);
  for (std::string raw; std::getline(in, raw);) {
    std::string line = CIniFile::TrimStr(raw, kWhitespace, 0);
    if (line.empty()) continue;
    if (line[0] == '#' || line[0] == ';') {
      // The same character test decides in ParseLines whether a marked line goes straight to the
      // comment text.
      if (line.find_first_of("[=") != std::string::npos) return false;
      continue;
    }
    if (line[0] == '[' || line.find('=') != std::string::npos) return false;
  }
  return true;
}

// One pass with two pieces of running state: `section` is the name given by the latest header,
// `pending` the comment text waiting for the next record. The lines "# note", "[net]", "port = 80"
// give a header "net" that owns "# note\n" and a key record net/port with value "80". Blank lines
// are dropped and do not come back on saving.
void ParseLines(std::istream& in, CIniFile::FileContent& content) {
  std::string pending;
  std::string section;
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = CIniFile::TrimStr(raw, kWhitespace, 0);
    if (line.empty()) continue;
    // Still has the comment mark that is cut off below, so "; =5", which has no key, can be kept
    // whole as comment text.
    const std::string original = line;
    CIniFile::Record record;
    if (line[0] == '#' || line[0] == ';') {
      if (line.find_first_of("[=") == std::string::npos) {
        pending += line + "\n";
        continue;
      }
      // ";port=80" becomes a record with mark ';', key "port" and value "80", which is what lets
      // UnCommentRecord find it again.
      record.commentMark = line[0];
      line = CIniFile::TrimStr(line.substr(1), kWhitespace, 0);
    }
    // The first '=' splits the line: "a=b=c" has key "a" and value "b=c".
    const size_t equals = line.find('=');
    const std::string key =
        equals == std::string::npos ? "" : CIniFile::TrimStr(line.substr(0, equals), kWhitespace, 0);
    // Tested before the key, so "[a=b]" is a header although it holds '='.
    if (!line.empty() && line[0] == '[') {
      // A header without "]" names the rest of its line.
      const size_t close = line.find(']');
      // For "[net] x", close is 4 and the name is the 3 characters from index 1; the text after
      // ']' is dropped. Spaces inside the brackets stay part of the name.
      record.sectionText = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // A commented-out header sets the section too, so the keys below it keep their section when
      // CommentSection has marked them all.
      section = record.sectionText;
    } else if (!key.empty()) {
      record.sectionText = section;
      record.keyText = key;
      record.valueText = CIniFile::TrimStr(line.substr(equals + 1), kWhitespace, 0);
    } else {
      // Neither header nor key (an empty key included): kept as it stands so
      // that saving never turns it into an empty section header, which would
      // move every following key into the section "".
      pending += original + "\n";
      continue;
    }
    record.leadingComments = pending;
    pending.clear();
    content.records.push_back(record);
  }
  content.trailingComments = pending;
}

// The inverse of ParseLines, in normalised form: "port = 80" comes back as "port=80". Leading
// comments are written as they are, so they must end in "\n" or they would run into the record's
// own line.
std::string WrittenForm(const CIniFile::FileContent& content) {
  std::string text;
  for (const CIniFile::Record& record : content.records) {
    text += record.leadingComments;
    if (record.commentMark != ' ') text += record.commentMark;
    text += IsHeader(record) ? "[" + record.sectionText + "]" : record.keyText + "=" + record.valueText;
    text += "\n";
  }
  return text + content.trailingComments;
}

// A file that cannot be opened yields empty content, so SetValue or AddSection on a missing file
// goes on to create it.
CIniFile::FileContent LoadFile(const std::string& fileName) {
  CIniFile::FileContent content;
  CIniFile::Load(fileName, content);
  return content;
}

// The first match in file order wins when a key is repeated. An empty key selects the section's
// header.
CIniFile::RecordList::iterator FindRecord(CIniFile::RecordList& records, const std::string& key,
                                          const std::string& section) {
  return std::find_if(records.begin(), records.end(), CIniFile::RecordSectionKeyIs{section, key});
}

}  // namespace

CIniFile::CIniFile() = default;
CIniFile::~CIniFile() = default;

bool CIniFile::Load(const std::string& fileName) {
  // Parsed into a fresh object, so a file that cannot be opened replaces earlier records with an
  // empty list.
  FileContent content;
  Load(fileName, content);
  records_ = std::move(content.records);
  loaded_ = true;
  // The end counts as the first position. With 10 records the first lookup scans from 10 - 5 = 5,
  // then from 0 if that fails; with 5 or fewer it starts at 0.
  position_ = records_.size();
  return true;
}

// Searches from a little before the last hit to the end, then once more from the top. After a hit
// at index 20 the next scan starts at 15, which is cheap for callers that read keys roughly in
// file order. When a key is repeated, the start position decides which record is returned.
CIniFile::RecordList CIniFile::GetRecord(const std::string& key, const std::string& section) {
  if (!loaded_) return {};
  size_t start = position_;
  if (start > kSearchBackStep) start -= kSearchBackStep;
  if (start >= records_.size()) start = 0;
  const RecordSectionKeyIs matches{section, key};
  auto found = std::find_if(records_.begin() + static_cast<ptrdiff_t>(start), records_.end(), matches);
  // Keeps this call's own number, since other threads may raise the counter before it is printed.
  const int lookups = ++c3;
  std::lock_guard<std::mutex> lock(laststrLock);
  // A scan that began at 0 has already covered the whole list, so a second one could find nothing
  // more.
  if (found == records_.end() && start != 0) {
    ++c2;
    found = std::find_if(records_.begin(), records_.end(), matches);
    if (found != records_.end()) {
      ++c1;
      // The first lookup of the process has no previous name to report.
      if (lookups != 1) {
        std::printf("re-search: [%s/%s] after [%s] discovered %d from %d; total searches=%d\n", section.c_str(),
                    key.c_str(), laststr.c_str(), c1.load(), c2.load(), lookups);
      }
    }
  }
  laststr = section + "/" + key;
  if (found == records_.end()) return {};
  // Only a hit moves the position; after a miss the next lookup starts where this one did.
  position_ = static_cast<size_t>(found - records_.begin());
  return {*found};
}

// Takes section before key, the reverse of GetRecord. The default stands in for a missing record
// only: a key with an empty value returns "".
std::string CIniFile::GetValueDef(const std::string& section, const std::string& key,
                                  const std::string& defaultValue) {
  RecordList found = GetRecord(key, section);
  return found.empty() ? defaultValue : found.front().valueText;
}

bool CIniFile::Load(const std::string& fileName, FileContent& content) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return true;
  // Cleared only once the file is open, which keeps the caller's content intact on failure.
  content = FileContent();
  ParseLines(in, content);
  return true;
}

bool CIniFile::Save(const std::string& fileName, const FileContent& content) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const Record& record : content.records) {
    if (record.commentMark != ' ') std::printf("<%c> ", record.commentMark);
  }
  out << WrittenForm(content);
  // Pushes the buffered text out now, so that a failed write shows in the stream state returned
  // below.
  out.flush();
  return static_cast<bool>(out);
}

bool CIniFile::Create(const std::string& fileName) { return Save(fileName, FileContent()); }

// Returns the text Save would write, not the bytes of the file: blank lines and the spaces around
// '=' are gone.
std::string CIniFile::Content(const std::string& fileName) { return WrittenForm(LoadFile(fileName)); }

std::vector<std::string> CIniFile::GetSectionNames(const std::string& fileName) {
  std::vector<std::string> names;
  for (const Record& record : LoadFile(fileName).records) {
    if (IsHeader(record)) names.push_back(record.sectionText);
  }
  return names;
}

CIniFile::RecordList CIniFile::GetSections(const std::string& fileName) {
  RecordList headers;
  for (const Record& record : LoadFile(fileName).records) {
    if (IsHeader(record)) headers.push_back(record);
  }
  return headers;
}

// Keys above the first header belong to section "", so an empty name selects them.
CIniFile::RecordList CIniFile::GetSection(const std::string& section, const std::string& fileName) {
  RecordList keys;
  for (const Record& record : LoadFile(fileName).records) {
    if (!IsHeader(record) && record.sectionText == section) keys.push_back(record);
  }
  return keys;
}

// A key record is enough: section "" exists once a key stands above the first header.
bool CIniFile::SectionExists(const std::string& section, const std::string& fileName) {
  const RecordList records = LoadFile(fileName).records;
  return std::any_of(records.begin(), records.end(),
                     [&](const Record& record) { return record.sectionText == section; });
}

bool CIniFile::RecordExists(std::string key, const std::string& section, const std::string& fileName) {
  // Stored keys were trimmed by ParseLines, so an untrimmed one could not match. The section is
  // compared as given.
  Trim(key, kWhitespace, 0);
  RecordList records = LoadFile(fileName).records;
  return FindRecord(records, key, section) != records.end();
}

CIniFile::RecordList CIniFile::GetRecord(const std::string& key, const std::string& section,
                                         const std::string& fileName) {
  RecordList records = LoadFile(fileName).records;
  auto found = FindRecord(records, key, section);
  if (found == records.end()) return {};
  return {*found};
}

// A missing key and an empty value both give ""; RecordExists tells them apart.
std::string CIniFile::GetValue(const std::string& key, const std::string& section, const std::string& fileName) {
  RecordList found = GetRecord(key, section, fileName);
  return found.empty() ? "" : found.front().valueText;
}

bool CIniFile::SetValue(std::string key, const std::string& value, const std::string& section,
                        const std::string& fileName) {
  Trim(key, kWhitespace, 0);
  // A key starting with '[', '#' or ';' would read back as a header or a
  // commented-out record.
  if (key.empty() || key.find('=') != std::string::npos || key.find_first_of("[#;") == 0 || HasLineBreak(key) ||
      HasLineBreak(value) || HasLineBreak(section) || section.find(']') != std::string::npos) {
    PrintLogEcho("INI: refused to write key \"%s\" of section \"%s\" to %s (line break, '=', ']' or a leading "
                 "'[', '#' or ';')",
                 key.c_str(), section.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  RecordList& records = content.records;
  auto inSection = std::find_if(records.begin(), records.end(),
                                [&](const Record& record) { return record.sectionText == section; });
  if (inSection != records.end()) {
    auto existing = FindRecord(records, key, section);
    if (existing != records.end()) {
      // Only the value changes; the record keeps its place, its comments and its mark.
      existing->valueText = value;
    } else {
      Record added;
      added.sectionText = section;
      added.keyText = key;
      added.valueText = value;
      // Goes right below the section's first record, ahead of older keys: adding "host" to
      // "[net]", "port=80" gives "[net]", "host", "port".
      records.insert(inSection + 1, added);
    }
  } else {
    // The section is new, so its header must precede the key at the end of the file; otherwise the
    // key would load into whatever section came last.
    Record header;
    header.sectionText = section;
    Record added = header;
    added.keyText = key;
    added.valueText = value;
    records.push_back(header);
    records.push_back(added);
  }
  return Save(fileName, content);
}

bool CIniFile::AddSection(const std::string& section, const std::string& fileName) {
  // A name ends at the first ']', so "a]b" would read back as "a".
  if (HasLineBreak(section) || section.find(']') != std::string::npos) {
    PrintLogEcho("INI: refused section name \"%s\" for %s (line break or ']')", section.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  Record header;
  header.sectionText = section;
  // Existing headers are not looked at: adding "net" twice leaves two "[net]" lines.
  content.records.push_back(header);
  return Save(fileName, content);
}

bool CIniFile::RenameSection(const std::string& oldName, const std::string& newName, const std::string& fileName) {
  if (HasLineBreak(newName) || newName.find(']') != std::string::npos) {
    PrintLogEcho("INI: refused section name \"%s\" for %s (line break or ']')", newName.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  for (Record& record : content.records) {
    // Covers the keys as well as the header, so the records agree in memory; in the file only the
    // header line carries the name. With no match the file is still rewritten and the result is
    // that of Save.
    if (record.sectionText == oldName) record.sectionText = newName;
  }
  return Save(fileName, content);
}

bool CIniFile::CommentRecord(CommentChar mark, const std::string& key, const std::string& section,
                             const std::string& fileName) {
  if (!IsCommentMark(mark)) {
    PrintLogEcho("INI: refused comment mark 0x%02X for key \"%s\" of section \"%s\" in %s (only '#' or ';')",
                 static_cast<unsigned char>(mark), key.c_str(), section.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  auto found = FindRecord(content.records, key, section);
  // An unknown key returns false without writing, whereas CommentSection saves even when nothing
  // matched.
  if (found == content.records.end()) return false;
  found->commentMark = mark;
  return Save(fileName, content);
}

bool CIniFile::UnCommentRecord(const std::string& key, const std::string& section, const std::string& fileName) {
  return CommentRecord(' ', key, section, fileName);
}

// Marks the header and its keys alike: with '#', "[net]" and "port=80" become "#[net]" and
// "#port=80". The comment lines above them are left alone.
bool CIniFile::CommentSection(CommentChar mark, const std::string& section, const std::string& fileName) {
  if (!IsCommentMark(mark)) {
    PrintLogEcho("INI: refused comment mark 0x%02X for section \"%s\" in %s (only '#' or ';')",
                 static_cast<unsigned char>(mark), section.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  for (Record& record : content.records) {
    if (record.sectionText == section) record.commentMark = mark;
  }
  return Save(fileName, content);
}

bool CIniFile::UnCommentSection(const std::string& section, const std::string& fileName) {
  return CommentSection(' ', section, fileName);
}

// The comment lines above the record go with it. With an empty key the header itself is removed,
// and the keys below it then load as part of the section before.
bool CIniFile::DeleteRecord(const std::string& key, const std::string& section, const std::string& fileName) {
  FileContent content = LoadFile(fileName);
  auto found = FindRecord(content.records, key, section);
  if (found == content.records.end()) return false;
  content.records.erase(found);
  return Save(fileName, content);
}

bool CIniFile::DeleteSection(const std::string& section, const std::string& fileName) {
  FileContent content = LoadFile(fileName);
  RecordList& records = content.records;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Record& record) { return record.sectionText == section; }),
                records.end());
  return Save(fileName, content);
}

bool CIniFile::SetSectionComments(std::string comments, const std::string& section, const std::string& fileName) {
  // The empty key makes FindRecord pick the header.
  return SetRecordComments(std::move(comments), "", section, fileName);
}

bool CIniFile::SetRecordComments(std::string comments, const std::string& key, const std::string& section,
                                 const std::string& fileName) {
  // The comments are written above the record as they stand: a line that
  // would load as a key or a header is refused, and a comment of one
  // character ends its own line too, so that it never joins the record's
  // line and renames or comments out its key.
  if (!ReadsBackAsComments(comments)) {
    PrintLogEcho("INI: refused comments for key \"%s\" of section \"%s\" in %s (a line would read back as a "
                 "key or a header)",
                 key.c_str(), section.c_str(), fileName.c_str());
    return false;
  }
  FileContent content = LoadFile(fileName);
  auto found = FindRecord(content.records, key, section);
  if (found == content.records.end()) return false;
  // "# a" becomes "# a\n". Text that already ends in "\n" gets a blank line, which the next load
  // drops; an empty text removes the old comments.
  if (comments.size() >= 2 || (comments.size() == 1 && comments != "\n")) comments += "\n";
  found->leadingComments = comments;
  return Save(fileName, content);
}

// With "  a " and a space as the set, mode 0 gives "a", mode 1 "a " and mode 2 "  a".
void CIniFile::Trim(std::string& text, const std::string& characters, int mode) {
  if (mode != 1) {
    // Text made up only of trimmed characters has no last character to keep and is erased from 0.
    const size_t last = text.find_last_not_of(characters);
    text.erase(last == std::string::npos ? 0 : last + 1);
  }
  // The search returns npos when nothing is left to keep; min turns that into the full length, so
  // the text is emptied.
  if (mode <= 1) text.erase(0, std::min(text.find_first_not_of(characters), text.size()));
}

std::string CIniFile::TrimStr(std::string text, const std::string& characters, int mode) {
  Trim(text, characters, mode);
  return text;
}
