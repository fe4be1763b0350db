// XML document library: an in-memory tree of a document (declaration
// header and one root element), its parser, writer, editing operations and
// name-based queries.  This header holds the document; the records it is
// made of have their own headers:
//   xml_items.h      attributes, text runs, comments, CDATA sections
//   xml_header.h     declaration line and the comments outside the root
//   xml_element.h    elements and the operations on them
//   xml_parser.h     parser limits and auxiliary operations
//   xml_export.h     output target and indentation settings
//   xml_transform.h  the whole-text hook of loads and saves
//   xml_query.h      value access on a named file or a document
//   xml_message.h    short request messages and reply value helpers
//
// The library takes no lock: a caller that shares a document between
// threads holds `xml_cs` around every access.
#ifndef BASE_XML_XML_DOCUMENT_H
#define BASE_XML_XML_DOCUMENT_H

#include <cstddef>
#include <memory>
#include <string>

#include "base/xml/xml_element.h"
#include "base/xml/xml_export.h"
#include "base/xml/xml_header.h"
#include "base/xml/xml_parser.h"
#include "base/xml/xml_transform.h"

struct XML_VERSION_INFO {
  int major;
  int minor;
  char date[11];  // "12-11-2007" and its zero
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
  // not a plain file, unreadable or larger than kXMLMaxInputBytes.  The
  // last two (and an open that fails for another reason than a missing
  // file) also set *unreadable, when given: the file is there but its
  // document could not be read.
  static std::unique_ptr<XMLReadBuffer> ReadToZ(const char* fileName, XMLTransform* transform = nullptr,
                                                XMLTransformData* data = nullptr, int flag = 0,
                                                bool* unreadable = nullptr);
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

#endif  // BASE_XML_XML_DOCUMENT_H
