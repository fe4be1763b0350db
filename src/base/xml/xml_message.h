// XML message builder (CXMLString) for the short requests the system sends
// to servers, and small helpers that read or write one value of a parsed
// reply by element and attribute name.
#ifndef BASE_XML_XML_MESSAGE_H
#define BASE_XML_XML_MESSAGE_H

#include <cstdint>
#include <string>

#include "base/xml/xml_document.h"

// Appends a message as text: a fixed declaration and a <body> wrapper around
// elements in element form (<n>v</n>) or attribute form (<n a="1" />).
// Values are plain text and are entity-encoded on the way in, so a value
// must not be encoded beforehand (getNoDecodedValue would encode it twice);
// names are taken as given.
class CXMLString {
 public:
  void Init();
  void AddXMLTag(const char* name, const char* value);
  void AddXMLTag(const std::string& name, const std::string& value);
  void AddXMLTag(const char* name, int value);
  void AddXMLTag(const std::string& name, int value);
  void AddXMLBlock(const char* name);
  void AddXMLBlock(const std::string& name);
  void CloseXMLBlock();
  void AddVXMLBlock(const char* name);
  void AddVXMLTag(const char* name, const char* value);
  void AddVXMLTag(const char* name, int value);
  void CloseVXMLBlock();
  std::string toString() const;
  std::string toStringI();
  std::string toHTTP() const;
  std::string toHTTPI();
  // An HTTP POST request carrying the message; an empty text when host or
  // script holds a CR or LF (they would inject header lines).
  std::string toHTTPReq(const char* host, const char* script) const;

 private:
  std::string body_;
  std::string openBlock_;
};

// The script toHTTPReq names when the caller gives none.
inline constexpr const char* kXMLDefaultRequestScript = "request.php";

void getErrorXML(CXMLString& builder, int code, const char* text);

// Value helpers on a parsed reply: the element is a child of the root,
// found by decoded name.
std::string getStringFromXML(XML& document, const char* name);
std::string getStringFromXML(XML& document, const std::string& name);
int getIntegerFromXML(XML& document, const char* name);
int getIntegerFromXML(XML& document, const std::string& name);
int getCountFromXML(XML& document, const char* name);
std::string getVStringFromXML(XML& document, const char* section, const char* key, bool raw);
// The value read with strtol, clamped to the int range; 0 when missing.
int getVIntegerFromXML(XML& document, const char* section, const char* key, bool raw);
int64_t getVLongintFromXML(XML& document, const char* section, const char* key, bool raw);
std::string getVStringFromXML(XML& document, int index, const char* section, const char* key, bool raw);
int getVIntegerFromXML(XML& document, int index, const char* section, const char* key, bool raw);
void setVStringToXML(XML& document, const char* section, const char* key, const char* value, bool raw);
void setVIntegerToXML(XML& document, const char* section, const char* key, int value, bool raw);
void setVStringToXML(XML& document, int index, const char* section, const char* item, const char* key,
                     const char* value, bool raw);
void setVIntegerToXML(XML& document, int index, const char* section, const char* item, const char* key, int value,
                      bool raw);
// 1 when text begins with an XML declaration of version 1 (its first 16
// bytes are those of "<?xml version=\"1"), else 0.  A shorter text or a null
// pointer gives 0 without reading past its end.
int testXML(const char* text);
// The stored (entity-encoded) form of text.  Not for builder values, which
// CXMLString encodes itself.
std::string getNoDecodedValue(const char* text);

#endif  // BASE_XML_XML_MESSAGE_H
