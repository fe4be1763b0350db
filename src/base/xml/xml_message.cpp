// XML message builder and the value helpers over parsed replies.
#include "base/xml/xml_message.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace {

constexpr const char* kMessageStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";
constexpr const char* kMessageEnd = "</body>";
// Longest stored value the integer helpers read.
constexpr size_t kMaxNumberText = 1022;

std::string NumberText(int value) { return std::to_string(value); }

// strtol clamped to the int range: network values must not overflow.
int ClampedInt(const std::string& text) {
  // Reading stops at the first non-digit: 12abc gives 12, abc gives 0, and 99999999999 is cut to
  // 2147483647.
  long long v = strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool HasLineBreak(const char* text) { return text && (strchr(text, '\r') || strchr(text, '\n')); }

// The root's first child of that decoded name, or null.
XMLelement* ChildOfRoot(XML& document, const char* name) {
  XMLelement* root = document.GetRootElement();
  return root ? root->FindElementZ(name) : nullptr;
}

XMLVariable* FindAttribute(XML& document, const char* section, const char* key) {
  XMLelement* e = ChildOfRoot(document, section);
  return e ? e->FindVariableZ(key) : nullptr;
}

XMLVariable* FindIndexedAttribute(XML& document, int index, const char* section, const char* key) {
  XMLelement* e = ChildOfRoot(document, section);
  if (!e || index < 0 || static_cast<unsigned>(index) >= e->GetChildrenNum()) return nullptr;
  // The child is chosen by place alone; its name is not checked. A null slot is an unloaded child
  // and counts as missing.
  XMLelement* child = e->GetChildren()[index];
  return child ? child->FindVariableZ(key) : nullptr;
}

int IntegerOf(XMLVariable* v, bool raw) {
  // The limit is tested on the stored text, before decoding; a longer value gives 0 rather than a
  // cut number.
  if (!v || strlen(v->StoredValue()) > kMaxNumberText) return 0;
  return ClampedInt(v->GetValueString(raw));
}

}  // namespace

// ---- builder ----

void CXMLString::Init() {
  body_ = kMessageStart;
  openBlock_.clear();
}

void CXMLString::AddXMLTag(const char* name, const char* value) {
  std::string n = name ? name : "";
  // Only the value is encoded; the name goes in unchanged, so it must already be a valid element
  // name.
  body_ += "<" + n + ">" + XML::XMLEncodeString(value) + "</" + n + ">";
}

void CXMLString::AddXMLTag(const std::string& name, const std::string& value) {
  AddXMLTag(name.c_str(), value.c_str());
}

void CXMLString::AddXMLTag(const char* name, int value) { AddXMLTag(name, NumberText(value).c_str()); }

void CXMLString::AddXMLTag(const std::string& name, int value) { AddXMLTag(name.c_str(), value); }

void CXMLString::AddXMLBlock(const char* name) {
  // One name is remembered, so these blocks must not nest: a second open block replaces the name
  // the first needs for its end tag.
  openBlock_ = name ? name : "";
  body_ += "<" + openBlock_ + ">";
}

void CXMLString::AddXMLBlock(const std::string& name) { AddXMLBlock(name.c_str()); }

void CXMLString::CloseXMLBlock() {
  body_ += "</" + openBlock_ + ">";
  openBlock_.clear();
}

void CXMLString::AddVXMLBlock(const char* name) {
  // The start tag stays open so that AddVXMLTag can append attributes to it; CloseVXMLBlock must
  // follow before anything else is added.
  body_ += "<";
  body_ += name ? name : "";
}

void CXMLString::AddVXMLTag(const char* name, const char* value) {
  body_ += " ";
  body_ += name ? name : "";
  body_ += "=\"" + XML::XMLEncodeString(value) + "\"";
}

void CXMLString::AddVXMLTag(const char* name, int value) { AddVXMLTag(name, NumberText(value).c_str()); }

void CXMLString::CloseVXMLBlock() { body_ += " />"; }

std::string CXMLString::toString() const { return body_ + kMessageEnd; }

std::string CXMLString::toStringI() {
  std::string message = toString();
  Init();
  return message;
}

std::string CXMLString::toHTTP() const {
  // The message is built first because Content-Length must count its bytes, closing tag included.
  std::string message = toString();
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(message.size()) +
         "\r\nContent-Type: text/xml\r\n\r\n" + message;
}

std::string CXMLString::toHTTPI() {
  std::string reply = toHTTP();
  Init();
  return reply;
}

std::string CXMLString::toHTTPReq(const char* host, const char* script) const {
  // A line break in either would end its line early and turn the rest into extra lines of the
  // request. Null arguments pass and take the defaults below.
  if (HasLineBreak(host) || HasLineBreak(script)) {
    PrintLogEcho("XML: request host or script holds a line break, not built\n");
    return std::string();
  }
  std::string message = toString();
  return std::string("POST /ls/") + (script ? script : kXMLDefaultRequestScript) + " HTTP/1.1\r\nHost: " +
         (host ? host : "127.0.0.1") + "\r\nContent-Length: " + std::to_string(message.size()) +
         "\r\nContent-Type: text/xml\r\n\r\n" + message;
}

void getErrorXML(CXMLString& builder, int code, const char* text) {
  builder.AddVXMLBlock("error");
  builder.AddVXMLTag("code", code);
  builder.AddVXMLTag("str", text);
  builder.CloseVXMLBlock();
}

// ---- value helpers ----

std::string getStringFromXML(XML& document, const char* name) {
  XMLelement* root = document.GetRootElement();
  // The second argument asks for a missing child to be created, so this read can add an element to
  // the document.
  XMLelement* e = root ? root->FindElementZ(name, true) : nullptr;
  if (!e || e->GetContentsNum() == 0) return std::string();
  // Only the first text run is read, in stored form, so entities stay encoded.
  return e->GetContents()[0]->GetValueString(true);
}

std::string getStringFromXML(XML& document, const std::string& name) { return getStringFromXML(document, name.c_str()); }

int getIntegerFromXML(XML& document, const char* name) { return ClampedInt(getStringFromXML(document, name)); }

int getIntegerFromXML(XML& document, const std::string& name) { return getIntegerFromXML(document, name.c_str()); }

int getCountFromXML(XML& document, const char* name) {
  XMLelement* e = ChildOfRoot(document, name);
  return e ? static_cast<int>(e->GetChildrenNum()) : 0;
}

std::string getVStringFromXML(XML& document, const char* section, const char* key, bool raw) {
  XMLVariable* v = FindAttribute(document, section, key);
  return v ? v->GetValueString(raw) : std::string();
}

int getVIntegerFromXML(XML& document, const char* section, const char* key, bool raw) {
  return IntegerOf(FindAttribute(document, section, key), raw);
}

int64_t getVLongintFromXML(XML& document, const char* section, const char* key, bool raw) {
  XMLVariable* v = FindAttribute(document, section, key);
  if (!v || strlen(v->StoredValue()) > kMaxNumberText) return 0;
  std::string text = v->GetValueString(raw);
  if (text.empty()) return 0;
  bool negative = text[0] == '-';
  // Every character counts as a digit; unsigned arithmetic wraps instead
  // of overflowing.
  uint64_t sum = 0;
  uint64_t weight = 1;
  // Runs from the last character to the first, stopping before a leading minus: for -45 it adds 5
  // * 1 and 4 * 10, and the sum 45 is negated below. Letters are not rejected: 1a gives 49 * 1 + 1
  // * 10 = 59.
  for (size_t i = text.size(); i-- > (negative ? 1u : 0u);) {
    sum += static_cast<uint64_t>(static_cast<int64_t>(text[i] - '0')) * weight;
    weight *= 10;
  }
  if (negative) sum = 0 - sum;
  return static_cast<int64_t>(sum);
}

std::string getVStringFromXML(XML& document, int index, const char* section, const char* key, bool raw) {
  XMLVariable* v = FindIndexedAttribute(document, index, section, key);
  return v ? v->GetValueString(raw) : std::string();
}

int getVIntegerFromXML(XML& document, int index, const char* section, const char* key, bool raw) {
  return IntegerOf(FindIndexedAttribute(document, index, section, key), raw);
}

void setVStringToXML(XML& document, const char* section, const char* key, const char* value, bool raw) {
  XMLelement* root = document.GetRootElement();
  if (!root || !section || !key) return;
  XMLelement* e = root->FindElementZ(section, true, section);
  // The "a" is only a starting value for a new attribute; SetValue replaces it at once, encoding
  // the text unless `raw` is set.
  e->FindVariableZ(key, true, "a")->SetValue(value, raw);
}

void setVIntegerToXML(XML& document, const char* section, const char* key, int value, bool raw) {
  setVStringToXML(document, section, key, NumberText(value).c_str(), raw);
}

void setVStringToXML(XML& document, int index, const char* section, const char* item, const char* key,
                     const char* value, bool raw) {
  XMLelement* root = document.GetRootElement();
  if (!root || !section || !item || !key) return;
  XMLelement* e = root->FindElementZ(section, true, section);
  XMLelement* target = nullptr;
  // An index outside the children, or one whose slot is null, leads to a new child at the end:
  // with 2 children, index 7 creates child 2. `item` is used only then; an existing child keeps
  // its name.
  if (index >= 0 && static_cast<unsigned>(index) < e->GetChildrenNum()) target = e->GetChildren()[index];
  if (!target) {
    target = new XMLelement(e, item, 0);
    e->AddElement(target);
  }
  target->FindVariableZ(key, true, "a")->SetValue(value, raw);
}

void setVIntegerToXML(XML& document, int index, const char* section, const char* item, const char* key, int value,
                      bool raw) {
  setVStringToXML(document, index, section, item, key, NumberText(value).c_str(), raw);
}

std::string getNoDecodedValue(const char* text) { return XML::XMLEncodeString(text); }

int testXML(const char* text) {
  // Just the first 16 characters are compared, up to the major version digit 1, so the minor
  // version and encoding are not looked at. A byte-order mark or blank in front gives 0.
  static const char kDeclarationStart[] = "<?xml version=\"1.0\" encoding";
  // strncmp stops at the text's zero byte, so a short reply is never read past.
  return text && strncmp(text, kDeclarationStart, 16) == 0 ? 1 : 0;
}
