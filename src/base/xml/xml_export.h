// Where and how the XML library writes text: the output target of an
// export and the indentation settings of an element.  The export
// operations are members of XMLelement, XMLHeader and XML.
#ifndef BASE_XML_XML_EXPORT_H
#define BASE_XML_XML_EXPORT_H

#include <cstddef>
#include <cstdio>
#include <string>

// Indentation settings of an element's output.
struct XMLEXPORTFORMAT {
  bool useSpaces = true;    // indent with spaces (false: tabs)
  int indentWidth = 4;      // characters per level, at most 50
  bool compactText = true;  // text runs without indentation; one-run elements on one line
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

#endif  // BASE_XML_XML_EXPORT_H
