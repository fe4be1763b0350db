// The XML parser's limits and auxiliary operations.  Loading itself goes
// through XML::Load, XML::LoadText and XML::ReadToZ (xml_document.h).
#ifndef BASE_XML_XML_PARSER_H
#define BASE_XML_XML_PARSER_H

#include <cstddef>
#include <string>
#include <unordered_map>

class XMLHeader;
class XMLelement;

// Element nesting the parser follows; deeper input gets parse status 2.
// Text from the network reaches the parser, so recursion must stay bounded.
inline constexpr int kXMLMaxDepth = 128;
// Largest text or file the parser accepts (the system's files are a few
// kilobytes; its network replies at most 2 KiB).
inline constexpr size_t kXMLMaxInputBytes = 4u << 20;

// What `XML::ReadToZ` returns: the file's bytes followed by zero bytes.
struct XMLReadBuffer {
  std::string data;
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
  // What FindXMLClose gives for every element that one scan of the whole
  // text opens (offset of its "<" -> offset after its closing tag), so that
  // nested levels need not scan their subtrees again: parsing stays linear
  // in the input however deep the nesting.
  using CloseTable = std::unordered_map<size_t, size_t>;
  static CloseTable ScanCloses(const char* text, size_t length);
  // Stores text[0, length), trimmed, as a text run of element.
  static void AddBlankVariable(XMLelement* element, const char* text, size_t length, int position);
  static int pow(int a, int n);

 private:
  static XMLelement* ParseLevel(XMLHeader* header, XMLelement* parent, const char* text, size_t length,
                                int& status, int depth, const CloseTable& closes, const char* origin);

 public:
  // Copies text into a caller buffer of `size` bytes, cut to fit and
  // always terminated (nothing when buffer is null or size 0); returns the
  // whole text's length, so a result >= size means it was cut.
  static int CopyOut(const std::string& text, char* buffer, size_t size);
};

#endif  // BASE_XML_XML_PARSER_H
