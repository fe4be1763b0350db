// An XML element: its children, attributes, text runs, comments and CDATA
// sections, with the operations on them (adding, editing, borrowing,
// unloading to side files, lookups and queries, export).
#ifndef BASE_XML_XML_ELEMENT_H
#define BASE_XML_XML_ELEMENT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/xml/xml_export.h"
#include "base/xml/xml_header.h"
#include "base/xml/xml_items.h"
#include "base/xml/xml_transform.h"

class XMLelement;

// One child an element shows without owning it.
struct BorrowedElementRecord {
  uint8_t active;
  uint8_t reserved[3];
  XMLelement* element;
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

// Default comparisons of SortElements and SortVariables (decoded names).
int XMLelementfcmp(const void* a, const void* b);
int XMLVariablefcmp(const void* a, const void* b);

#endif  // BASE_XML_XML_ELEMENT_H
