// XML document library: an in-memory tree of a document (declaration
// header and one root element), its parser, writer, editing operations and
// name-based queries.
//
// Names, attribute values and text runs are kept in stored form (the five
// entities &amp; &lt; &gt; &quot; &apos; in place of their characters);
// comment and CDATA texts are kept unchanged.  Operations with a `raw` flag
// copy the stored form when it is true and encode (on the way in) or decode
// (on the way out) when it is false.
//
// The library takes no lock: a caller that shares a document between
// threads holds `xml_cs` around every access.
#ifndef BASE_XML_DOCUMENT_H
#define BASE_XML_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class XML;
class XMLHeader;
class XMLelement;
class XMLVariable;
class XMLcontent;
class XMLComment;
class XMLCData;

// The declaration a document gets when its input has none, and the one
// every file save writes (with the encoding named there).
inline constexpr const char* kXMLDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
// Bytes of the UTF-8 byte-order mark put before a supplied declaration.
inline constexpr const char* kXMLByteOrderMark = "\xEF\xBB\xBF";
// Element nesting the parser follows; deeper input gets parse status 2.
// Text from the network reaches the parser, so recursion must stay bounded.
inline constexpr int kXMLMaxDepth = 128;
// Largest text or file the parser accepts (the system's files are a few
// kilobytes; its network replies at most 2 KiB).
inline constexpr size_t kXMLMaxInputBytes = 4u << 20;

// Indentation settings of an element's output.
struct XMLEXPORTFORMAT {
  bool useSpaces = true;    // indent with spaces (false: tabs)
  int indentWidth = 4;      // characters per level, at most 50
  bool compactText = true;  // text runs without indentation; one-run elements on one line
};

struct XML_VERSION_INFO {
  int major;
  int minor;
  char date[11];  // "12-11-2007" and its zero
};

// One child an element shows without owning it.
struct BorrowedElementRecord {
  uint8_t active;
  uint8_t reserved[3];
  XMLelement* element;
};

// Opaque record that load and save accept and never use.
struct XMLTransformData {};

// Whole-text hook through which a load or save can pass the document text.
// No part of the system passes one.
class XMLTransform {
 public:
  virtual ~XMLTransform() = default;
  virtual void Reserved() {}
  // Turns inLength bytes of in into at most outCapacity bytes of out;
  // returns the output length.
  virtual int Encode(const char* in, int inLength, int zero1, char* out, int outCapacity, int zero2) = 0;
  virtual int Decode(const char* in, int inLength, int zero1, char* out, int outCapacity, int zero2) = 0;
};

// What `XML::ReadToZ` returns: the file's bytes followed by zero bytes.
struct XMLReadBuffer {
  std::string data;
};

// Where an export writes: an open file (mode 0), the end of a growable text
// (mode 1), or nowhere (mode 2).  Write errors are remembered.
class XMLOutput {
 public:
  static XMLOutput ToFile(FILE* file);
  static XMLOutput ToText(std::string* text);
  static XMLOutput Nowhere();
  int Mode() const { return mode_; }
  void Write(const char* bytes, size_t length);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  bool Failed() const { return failed_; }

 private:
  XMLOutput(int mode, FILE* file, std::string* text) : mode_(mode), file_(file), text_(text) {}
  int mode_;
  FILE* file_;
  std::string* text_;
  bool failed_ = false;
};

// An attribute.
class XMLVariable {
 public:
  explicit XMLVariable(const char* name = nullptr, const char* value = nullptr, bool raw = false);
  XMLVariable(const XMLVariable& other) = default;
  XMLVariable& operator=(const XMLVariable& other) = default;
  ~XMLVariable() = default;
  void Clear();

  // Store the text (encoded unless raw); SetName drops trailing blanks.
  int SetName(const char* text, bool raw = false);
  int SetValue(const char* text, bool raw = false);
  // With a buffer: copy at most size - 1 bytes and a zero, return the
  // length of the whole result (a result >= size means it was cut).  With a
  // null buffer: the length of the stored text.
  int GetName(char* buffer, size_t size, bool raw = false) const;
  int GetValue(char* buffer, size_t size, bool raw = false) const;
  std::string GetNameString(bool raw = false) const;
  std::string GetValueString(bool raw = false) const;
  const char* StoredName() const { return name_.c_str(); }
  const char* StoredValue() const { return value_.c_str(); }

  // Integers are stored as "%u" text and read back wrapped to 32 bits, so
  // negative values round-trip.
  int GetValueInt() const;
  void SetValueInt(int value);
  float GetValueFloat() const;
  void SetValueFloat(float value);

  XMLelement* GetOwnerElement() const { return owner_; }
  XMLelement* SetOwnerElement(XMLelement* owner);
  void Copy() {}
  XMLVariable* Duplicate() const;
  int Compare(const XMLVariable& other) const;
  size_t MemoryUsage() const;
  void CompressMemory() {}
  bool IntegrityTest() const { return true; }

 private:
  std::string name_;
  std::string value_;
  XMLelement* owner_ = nullptr;
};

// A text run inside an element.
class XMLcontent {
 public:
  XMLcontent(XMLelement* parent, int position, const char* text, bool raw = false);
  XMLcontent(const XMLcontent& other) = default;
  XMLcontent& operator=(const XMLcontent& other) = default;
  int SetValue(const char* text, bool raw = false);
  int GetValue(char* buffer, size_t size, bool raw = false) const;
  std::string GetValueString(bool raw = false) const;
  const char* StoredValue() const { return value_.c_str(); }
  int GetEP() const { return position_; }
  XMLelement* GetParent() const { return parent_; }
  void SetParent(XMLelement* parent, int position);
  XMLcontent* Duplicate() const;
  int Compare(const XMLcontent& other) const { return value_ == other.value_ ? 0 : 1; }
  size_t MemoryUsage() const { return value_.size() + 12; }
  void CompressMemory() {}
  bool IntegrityTest() const { return true; }

 private:
  XMLelement* parent_;
  std::string value_;
  int position_;
};

// What a comment and a CDATA section share: a text kept unchanged, the
// element holding it and its position among that element's children.
// `Item` is the class built on it, so copies and comparisons stay typed.
template <typename Item>
class XMLTextItem {
 public:
  XMLTextItem(XMLelement* parent, int position, const char* text)
      : parent_(parent), text_(text ? text : ""), position_(position) {}
  operator const char*() const { return text_.c_str(); }
  const char* GetText() const { return text_.c_str(); }
  int GetEP() const { return position_; }
  XMLelement* GetParent() const { return parent_; }
  void SetParent(XMLelement* parent, int position) {
    parent_ = parent;
    position_ = position;
  }
  Item* Duplicate() const { return new Item(static_cast<const Item&>(*this)); }
  int Compare(const Item& other) const { return text_ == other.text_ ? 0 : 1; }
  size_t MemoryUsage() const { return text_.size() + 12; }
  void CompressMemory() {}
  bool IntegrityTest() const { return true; }

 protected:
  void SetText(const char* text) { text_ = text ? text : ""; }

 private:
  XMLelement* parent_;
  std::string text_;
  int position_;
};

// A comment; its text is kept unchanged.
class XMLComment : public XMLTextItem<XMLComment> {
 public:
  using XMLTextItem::XMLTextItem;
  void SetComment(const char* text) { SetText(text); }
};

// A CDATA section; its text is kept unchanged.
class XMLCData : public XMLTextItem<XMLCData> {
 public:
  using XMLTextItem::XMLTextItem;
  void SetCData(const char* text) { SetText(text); }
};

// The declaration line and the comments outside the root element
// (position 0 before it, 1 after it).
class XMLHeader {
 public:
  explicit XMLHeader(const char* declaration);
  XMLHeader(const XMLHeader& other);
  XMLHeader& operator=(const XMLHeader& other);
  ~XMLHeader();
  operator const char*() const { return declaration_.c_str(); }
  const char* GetDeclaration() const { return declaration_.c_str(); }
  XMLComment** GetComments() { return comments_; }
  unsigned GetCommentsNum() const { return commentCount_; }
  unsigned GetCommentCapacity() const { return commentCapacity_; }
  unsigned AddComment(XMLComment* comment, int position);
  unsigned SpaceForComment(unsigned n);
  unsigned RemoveComment(unsigned index);
  unsigned RemoveAllComments();
  void Clear();
  // Replaces the declaration with the standard one naming `encoding`.
  void SetEncoding(const char* encoding);
  // which 0: declaration and the comments before the root; 1: those after.
  void Export(XMLOutput& out, int which) const;
  XMLHeader* Duplicate() const { return new XMLHeader(*this); }
  int Compare(const XMLHeader& other) const;
  size_t MemoryUsage() const;
  void CompressMemory();
  bool IntegrityTest() const { return true; }

 private:
  void CopyFrom(const XMLHeader& other);
  std::string declaration_;
  XMLComment** comments_ = nullptr;
  unsigned commentCount_ = 0;
  unsigned commentCapacity_ = 0;
};

// One element with its attributes, children, text runs, comments and CDATA
// sections.  Text items remember between which children they stood: their
// position is the number of children before them.
class XMLelement {
 public:
  // type 1: `text` is the name as it stands; otherwise a start tag to read.
  // The element is not added to the parent's children; the caller does.
  XMLelement(XMLelement* parent, const char* text, int type = 0);
  XMLelement(const XMLelement&) = delete;
  XMLelement& operator=(const XMLelement&) = delete;
  ~XMLelement();

  // Accessors.  Arrays are valid below their counts only; a null child is
  // one unloaded to its side file.
  XMLelement** GetChildren() { return children_; }
  unsigned GetChildrenNum() const { return childCount_; }
  XMLVariable** GetVariables() { return variables_; }
  unsigned GetVariableNum() const { return variableCount_; }
  XMLComment** GetComments() { return comments_; }
  unsigned GetCommentsNum() const { return commentCount_; }
  XMLcontent** GetContents() { return contents_; }
  unsigned GetContentsNum() const { return contentCount_; }
  XMLCData** GetCDatas() { return cdatas_; }
  unsigned GetCDatasNum() const { return cdataCount_; }
  unsigned GetChildrenCapacity() const { return childCapacity_; }
  unsigned GetVariableCapacity() const { return variableCapacity_; }
  unsigned GetCommentCapacity() const { return commentCapacity_; }
  unsigned GetContentCapacity() const { return contentCapacity_; }
  unsigned GetCDataCapacity() const { return cdataCapacity_; }
  XMLelement* operator[](unsigned index) { return children_[index]; }
  XMLelement* GetParent() const { return parent_; }
  void SetParent(XMLelement* parent) { parent_ = parent; }
  int GetType() const { return type_; }
  int GetDeep() const;
  unsigned long GetElementParam() const { return elementParam_; }
  void SetElementParam(unsigned long value) { elementParam_ = value; }
  const XMLEXPORTFORMAT& GetExportFormat() const { return exportFormat_; }

  // Name, as XMLVariable::GetName.
  int GetElementName(char* buffer, size_t size, bool raw = false) const;
  std::string GetElementNameString(bool raw = false) const;
  const char* StoredName() const { return name_.c_str(); }
  int SetElementName(const char* text);

  // Appending objects (ownership passes); each returns the new count.
  unsigned AddElement(XMLelement* child);
  unsigned AddVariable(XMLVariable* variable);
  unsigned AddContent(XMLcontent* content, int position);
  unsigned AddComment(XMLComment* comment, int position);
  unsigned AddCData(XMLCData* cdata, int position);
  // Room for n more entries; returns the free slots.
  unsigned SpaceForElement(unsigned n);
  unsigned SpaceForVariable(unsigned n);
  unsigned SpaceForComment(unsigned n);
  unsigned SpaceForContent(unsigned n);
  unsigned SpaceForCData(unsigned n);

  // Rereads name and attributes from a start-tag text.
  void Reparse(const char* text, int type);

  // Adding from text.
  void AddElement(const char* startTag);
  void AddVariable(const char* name, const char* value);
  unsigned AddContent(const char* text, int position);
  unsigned AddContentNoDecode(const char* text, int position);
  unsigned AddComment(const char* text, int position);
  unsigned AddCData(const char* text, int position);

  // Inserting, moving, removing.
  unsigned InsertElement(unsigned index, XMLelement* child);
  unsigned MoveElement(unsigned from, unsigned to);
  unsigned RemoveElement(unsigned index);
  unsigned RemoveElementAndKeep(unsigned index, XMLelement** out);
  unsigned RemoveVariable(unsigned index);
  unsigned RemoveVariableAndKeep(unsigned index, XMLVariable** out);
  unsigned RemoveComment(unsigned index);
  unsigned RemoveCData(unsigned index);
  unsigned RemoveContent(unsigned index);
  unsigned RemoveAllElements();
  unsigned RemoveAllVariables();
  unsigned RemoveAllComments();
  unsigned RemoveAllContents();
  unsigned RemoveAllCDatas();

  // Borrowing: show another element's child without owning it.
  unsigned BorrowElement(XMLelement* child, unsigned index);
  int ReleaseBorrowedElements();
  bool IsBorrowed(const XMLelement* child) const;

  // Unloading a child's subtree to a side file in the working folder.
  int UnloadElement(unsigned index);
  int ReloadElement(unsigned index);
  int ReloadAllElements();
  int DeleteUnloadedElementFile(unsigned index);
  std::string GetElementUniqueString() const;
  std::string GetSideFileName(unsigned index) const;

  // Copying, merging, comparing, sorting.
  XMLelement* Duplicate(XMLelement* newParent);
  int UpdateElement(XMLelement* source, bool overwrite);
  void Copy() {}
  int Compare(XMLelement* other);
  void SortElements(int (*compare)(const void*, const void*) = nullptr);
  void SortVariables(int (*compare)(const void*, const void*) = nullptr);

  // Memory and integrity.
  size_t MemoryUsage() const;
  void CompressMemory();
  bool IntegrityTest() const;

  // Lookups by decoded name (first match in document order).
  int FindElement(const char* name) const;
  int FindElement(const XMLelement* child) const;
  XMLelement* FindElementZ(const char* name, bool create = false, const char* text = nullptr);
  XMLelement* FindElementZ(XMLelement* child);
  int FindVariable(const char* name) const;
  int FindVariable(const XMLVariable* variable) const;
  XMLVariable* FindVariableZ(const char* name, bool create = false, const char* value = nullptr);
  XMLVariable* FindVariableZ(XMLVariable* variable);
  // Follows a backslash-separated path of child names.
  XMLelement* GetElementInSection(const char* path);
  // Names below the root down to this element, joined with backslashes.
  // With a buffer: copies as GetElementName does; for a root returns 0 and
  // leaves the buffer alone.  With a null buffer: the stored length.
  int GetElementFullName(char* buffer, size_t size, bool raw = false) const;
  std::string GetElementFullNameString(bool raw = false) const;
  // Descendants in post-order, down to `depth` levels (all bits set: no
  // limit).  Stores at most `capacity` entries; returns how many there are.
  unsigned GetAllChildren(XMLelement** array, size_t capacity, unsigned depth);
  unsigned GetAllChildrenNum(unsigned depth);
  // Descendants matching `query`; stores at most `capacity`, returns the
  // number of matches.
  unsigned XMLQuery(const char* query, XMLelement** array, size_t capacity, unsigned depth);

  // Export.
  void SetExportFormatting(const XMLEXPORTFORMAT* format);
  void Export(XMLOutput& out, bool recurse, bool raw, XMLHeader* header,
              XMLTransform* transform = nullptr, XMLTransformData* data = nullptr);
  static void printc(XMLOutput& out, XMLelement* element, int level, bool recurse, bool raw);
  void Write16String(FILE*, const char*) {}

 private:
  friend class XMLHelper;
  void CollectChildren(std::vector<XMLelement*>& out, unsigned depth);
  void ReloadDeep();
  void ReloadFrom(unsigned index);
  void RemoveChildAt(unsigned index);
  void DestroyChild(unsigned index);
  int BorrowedRecordFor(const XMLelement* child) const;
  std::string IndentText(int level) const;

  unsigned long elementParam_ = 0;
  std::string name_;
  int type_;
  XMLelement* parent_;
  XMLelement** children_ = nullptr;
  XMLVariable** variables_ = nullptr;
  XMLComment** comments_ = nullptr;
  XMLcontent** contents_ = nullptr;
  XMLCData** cdatas_ = nullptr;
  unsigned childCount_ = 0, variableCount_ = 0, commentCount_ = 0, contentCount_ = 0, cdataCount_ = 0;
  BorrowedElementRecord* borrowed_ = nullptr;
  int borrowedCapacity_ = 0;
  int borrowedCount_ = 0;
  unsigned childCapacity_ = 0, variableCapacity_ = 0, commentCapacity_ = 0, contentCapacity_ = 0,
           cdataCapacity_ = 0;
  XMLEXPORTFORMAT exportFormat_;
};

// The parser's auxiliary operations.
class XMLHelper {
 public:
  // Parses text[0, length) into `parent` (or, with a null parent, into
  // top-level elements and header comments) and returns the last element
  // made at this level.  status becomes 2 when a closing tag is missing or
  // the nesting is deeper than kXMLMaxDepth.
  static XMLelement* ParseElementTree(XMLHeader* header, XMLelement* parent, const char* text,
                                      size_t length, int& status, int depth = 0);
  // text[start] is an element's "<": the offset just after the ">" of the
  // tag that closes it, or npos.
  static size_t FindXMLClose(const char* text, size_t length, size_t start);
  // Stores text[0, length), trimmed, as a text run of element.
  static void AddBlankVariable(XMLelement* element, const char* text, size_t length, int position);
  static int pow(int a, int n);
  // Copies text into a caller buffer of `size` bytes, cut to fit and
  // always terminated (nothing when buffer is null or size 0); returns the
  // whole text's length, so a result >= size means it was cut.
  static int CopyOut(const std::string& text, char* buffer, size_t size);
};

// A document: declaration header and one root element.
class XML {
 public:
  XML();
  // kind 0: source names a file; kind 1: source is the text itself.
  explicit XML(const char* source, int kind = 0, XMLTransform* transform = nullptr,
               XMLTransformData* data = nullptr);
  XML(const XML& other);
  XML& operator=(const XML& other);
  ~XML();
  XML* Init();

  int Load(const char* source, int kind = 0, XMLTransform* transform = nullptr,
           XMLTransformData* data = nullptr);
  int LoadText(const char* text) { return Load(text, 1); }
  int LoadText(const wchar_t*) { return 0; }
  // The whole file followed by zero bytes; null when it is missing, empty,
  // unreadable or larger than kXMLMaxInputBytes.
  static std::unique_ptr<XMLReadBuffer> ReadToZ(const char* fileName, XMLTransform* transform = nullptr,
                                                XMLTransformData* data = nullptr, int flag = 0);
  int PartialLoad(const char*, const char*) { return 0; }
  int PartialElement(const char*, const char*) { return 0; }
  void Clear();

  XMLelement* GetRootElement() { return root_; }
  XMLHeader* GetHeader() { return header_; }
  void SetRootElement(XMLelement* root);
  void SetHeader(XMLHeader* header);
  XMLelement* RemoveRootElementAndKeep();
  int ParseStatus(int* detail = nullptr) const;
  const char* GetFileName() const { return fileName_.empty() ? nullptr : fileName_.c_str(); }
  void SaveOnClose(bool on) { saveOnClose_ = on; }
  void Lock(bool) {}
  static void Version(XML_VERSION_INFO* info);

  // Writes the document to a file (mode 0; null target: the file it was
  // loaded from) with the declaration set for UTF-8.  Mode 2 writes nothing.
  // Returns false when nothing or not all was written.
  bool Save(const char* fileName = nullptr, bool raw = true, int mode = 0,
            XMLTransform* transform = nullptr, XMLTransformData* data = nullptr);
  // Memory mode: appends the document text to *text.
  bool SaveToMemory(std::string* text, bool raw = true, XMLTransform* transform = nullptr,
                    XMLTransformData* data = nullptr);
  void Export(XMLOutput& out, bool raw, XMLHeader* header, XMLTransform* transform = nullptr,
              XMLTransformData* data = nullptr);
  void SetExportFormatting(const XMLEXPORTFORMAT* format);

  int Compare(XML& other);
  size_t MemoryUsage() const;
  void CompressMemory();
  bool IntegrityTest() const;
  int Paste() { return 0; }

  // Entity coding.  With a buffer: writes at most size - 1 bytes and a zero
  // and returns the length of the whole result; with a null buffer only
  // counts.  A null text gives 0.
  static int XMLEncode(const char* text, char* buffer, size_t size);
  static int XMLDecode(const char* text, char* buffer, size_t size);
  static std::string XMLEncodeString(const char* text);
  static std::string XMLDecodeString(const char* text);

  // Value access by section path (child names separated by backslashes,
  // empty = the root).  XMLGetValue returns -1 when a step or the key is
  // missing, else the decoded length; it copies only when length < size.
  int XMLGetValue(const char* section, const char* key, char* buffer, size_t size);
  int XMLSetValue(const char* section, const char* key, const char* value);
  unsigned XMLQuery(const char* section, const char* query, XMLelement** array, size_t capacity,
                    unsigned depth);

  static bool TestMatch(const char* value, const char* op, const char* operand);
  // 1 match, 0 mismatch, -1 the text ran out.
  static int DoMatch(const char* text, const char* pattern, bool caseSensitive);
  static bool VMatching(const char* text, const char* pattern, bool caseSensitive);

 private:
  void MakeDefault(bool withByteOrderMark);
  int parseStatus_ = 0;
  int parseDetail_ = 0;
  std::string fileName_;
  XMLHeader* header_ = nullptr;
  XMLelement* root_ = nullptr;
  bool saveOnClose_ = false;
};

// File-level operations: with a null document the named file is loaded into
// a temporary one (and, for the setters, written back).  The callers hold
// `xml_cs`.
// Returns the value's length (copied only when below size) or, when the
// section or key is missing, copies the default (cut to fit) and returns
// its length.
int XMLGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                 size_t size, const char* fileName, XML* document = nullptr);
// Returns 0 when a named file was not written back.
int XMLSetString(const char* section, const char* key, const char* value, const char* fileName,
                 XML* document = nullptr);
int XMLGetInt(const char* section, const char* key, int defaultValue, const char* fileName,
              XML* document = nullptr);
float XMLGetFloat(const char* section, const char* key, float defaultValue, const char* fileName,
                  XML* document = nullptr);
int XMLSetInt(const char* section, const char* key, int value, const char* fileName, XML* document = nullptr);
int XMLSetFloat(const char* section, const char* key, float value, const char* fileName,
                XML* document = nullptr);
int XMLRenameElement(const char* section, const char* newName, const char* fileName, XML* document = nullptr);
// Decoded copies (new[]; the caller delete[]s each) of the section's
// attribute names and values, or of its child names; at most `capacity`
// stored; returns the number stored.
int XMLGetAllVariables(const char* section, char** names, char** values, size_t capacity, const char* fileName);
int XMLGetAllItems(const char* section, char** names, size_t capacity, const char* fileName);

// Default comparisons of SortElements and SortVariables (decoded names).
int XMLelementfcmp(const void* a, const void* b);
int XMLVariablefcmp(const void* a, const void* b);

#endif  // BASE_XML_DOCUMENT_H
