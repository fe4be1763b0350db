// The header of an XML document: its declaration line and the comments
// outside the root element.
#ifndef BASE_XML_XML_HEADER_H
#define BASE_XML_XML_HEADER_H

#include <cstddef>
#include <string>

#include "base/xml/xml_export.h"
#include "base/xml/xml_items.h"

// The declaration a document gets when its input has none, and the one
// every file save writes (with the encoding named there).
inline constexpr const char* kXMLDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
// Bytes of the UTF-8 byte-order mark put before a supplied declaration.
inline constexpr const char* kXMLByteOrderMark = "\xEF\xBB\xBF";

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

#endif  // BASE_XML_XML_HEADER_H
