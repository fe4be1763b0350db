// XML queries and value access: lookups by decoded name, section paths,
// the file-level getters and setters, and the small query language with
// wildcard matching.
#include "base/xml/xml_query.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace {

// Passed down unchanged by CollectChildren instead of being counted down, so a search with this
// depth reaches the leaves however deep the tree is.
constexpr unsigned kNoDepthLimit = UINT_MAX;

// Splits a section path at backslashes; empty steps are passed over.
std::vector<std::string> SplitSection(const char* section) {
  // "\a\\b\" gives the steps a and b. A null or empty path gives no steps, which callers take as
  // the element they start from.
  std::vector<std::string> steps;
  if (!section) return steps;
  std::string step;
  for (const char* p = section;; p++) {
    // The ending zero counts as a separator too, so the last step is stored before the loop stops.
    if (*p == '\\' || *p == 0) {
      if (!step.empty()) steps.push_back(step);
      step.clear();
      if (*p == 0) break;
    } else {
      step += *p;
    }
  }
  return steps;
}

// A number as the query compares it: strtol clamped to int, so texts out
// of range do not overflow.
int ReadInt(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// strtol gives 0 both for "0" and for text without digits; the first character tells them apart. A
// leading number is enough: "7px" counts as 7, while "abc" and an empty text are no numbers.
bool IsNumber(const char* text) { return ReadInt(text) != 0 || text[0] == '0'; }

// Integers are stored as "%u" text: read with strtoll, wrapped to 32 bits.
int ReadWrapped(const char* text) {
  // "4294967295" becomes 0xFFFFFFFF and so -1, the value XMLSetInt wrote it from. A text "-1"
  // gives -1 as well.
  return static_cast<int>(static_cast<uint32_t>(strtoll(text, nullptr, 10)));
}

// The caller owns temporary, so the returned pointer is valid only as long as the caller's
// variable. It is loaded only when no document is given.
XML* UseDocument(const char* fileName, XML* document, XML& temporary) {
  if (document) return document;
  temporary.Load(fileName ? fileName : "", 0);
  return &temporary;
}

// Writes a temporarily loaded document back to its file; 1 when written.
int WriteBack(XML& document) {
  // Load clears the stored name when a file could not be read or has no declaration, so such a
  // document has no file to go back to.
  if (!document.GetFileName()) return 0;
  return document.Save(nullptr, true, 0) ? 1 : 0;
}

// The element a section path names in the document, or null.
XMLelement* SectionOf(XML& document, const char* section) {
  // The path starts below the root: the root's own name is not a step, and an empty section names
  // the root itself.
  XMLelement* root = document.GetRootElement();
  return root ? root->GetElementInSection(section) : nullptr;
}

// The copy is made with new[] and belongs to whoever receives it, to be released with delete[].
char* NewCopy(const std::string& text) {
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// ---- lookups ----

int XMLelement::FindElement(const char* name) const {
  // The comparison is exact, including case, and the first of several children with the same name
  // wins.
  if (!name) return -1;
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i] && children_[i]->GetElementNameString() == name) return static_cast<int>(i);
  }
  return -1;
}

// Compares pointers, not names, so it finds the right one among children of equal name.
// XMLSetValue relies on this to remove exactly the element it looked up.
int XMLelement::FindElement(const XMLelement* child) const {
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i] == child) return static_cast<int>(i);
  }
  return -1;
}

// The search goes by name, but a new child is built from text when that is given. The new child is
// handed to AddElement, so the caller must not delete it.
XMLelement* XMLelement::FindElementZ(const char* name, bool create, const char* text) {
  int found = FindElement(name);
  if (found >= 0) return children_[found];
  if (!create || !name) return nullptr;
  XMLelement* child = new XMLelement(this, text ? text : name, 0);
  AddElement(child);
  return child;
}

XMLelement* XMLelement::FindElementZ(XMLelement* child) { return FindElement(child) >= 0 ? child : nullptr; }

int XMLelement::FindVariable(const char* name) const {
  if (!name) return -1;
  for (unsigned i = 0; i < variableCount_; i++) {
    if (variables_[i]->GetNameString() == name) return static_cast<int>(i);
  }
  return -1;
}

int XMLelement::FindVariable(const XMLVariable* variable) const {
  for (unsigned i = 0; i < variableCount_; i++) {
    if (variables_[i] == variable) return static_cast<int>(i);
  }
  return -1;
}

// An attribute that exists is returned with its present value; value is used only for a new one.
// The false marks it as plain text, where Reparse passes true for text already in stored form.
XMLVariable* XMLelement::FindVariableZ(const char* name, bool create, const char* value) {
  int found = FindVariable(name);
  if (found >= 0) return variables_[found];
  if (!create || !name) return nullptr;
  auto* v = new XMLVariable(name, value, false);
  AddVariable(v);
  return v;
}

XMLVariable* XMLelement::FindVariableZ(XMLVariable* variable) {
  return FindVariable(variable) >= 0 ? variable : nullptr;
}

// Never creates elements, and follows just the first child of each name without going back: with
// two children a, where only the second holds b, "a\b" gives null.
XMLelement* XMLelement::GetElementInSection(const char* path) {
  XMLelement* e = this;
  for (const std::string& step : SplitSection(path)) {
    e = e->FindElementZ(step.c_str());
    if (!e) return nullptr;
  }
  return e;
}

// Climbs to the root and puts each name in front, leaving out the root, so b inside a gives "a\b"
// and the root gives an empty text. The result has the form GetElementInSection takes when called
// on the root.
std::string XMLelement::GetElementFullNameString(bool raw) const {
  std::string full;
  for (const XMLelement* e = this; e->parent_; e = e->parent_) {
    full = full.empty() ? e->name_ : e->name_ + "\\" + full;
  }
  return raw ? full : XML::XMLDecodeString(full.c_str());
}

int XMLelement::GetElementFullName(char* buffer, size_t size, bool raw) const {
  if (!parent_) return 0;
  std::string stored = GetElementFullNameString(true);
  // This is the length of the stored form even when raw is false. Decoding never lengthens a text,
  // so a buffer of this length plus one holds either form.
  if (!buffer) return static_cast<int>(stored.size());
  return XMLHelper::CopyOut(raw ? stored : XML::XMLDecodeString(stored.c_str()), buffer, size);
}

// Descendants come before their own parent: a root with children a (holding b) and c gives b, a,
// c. Depth 1 takes direct children only, depth 0 nothing.
void XMLelement::CollectChildren(std::vector<XMLelement*>& out, unsigned depth) {
  if (depth == 0) return;
  unsigned next = depth == kNoDepthLimit ? depth : depth - 1;
  for (unsigned i = 0; i < childCount_; i++) {
    if (!children_[i]) continue;
    children_[i]->CollectChildren(out, next);
    out.push_back(children_[i]);
  }
}

// Returns how many elements there are, not how many were stored, so a result above capacity means
// the array holds only the first part. A null array just counts.
unsigned XMLelement::GetAllChildren(XMLelement** array, size_t capacity, unsigned depth) {
  std::vector<XMLelement*> all;
  CollectChildren(all, depth);
  if (array) {
    for (size_t i = 0; i < all.size() && i < capacity; i++) array[i] = all[i];
  }
  return static_cast<unsigned>(all.size());
}

unsigned XMLelement::GetAllChildrenNum(unsigned depth) { return GetAllChildren(nullptr, 0, depth); }

// ---- query language ----

unsigned XMLelement::XMLQuery(const char* query, XMLelement** array, size_t capacity, unsigned depth) {
  // A query is a row of clauses "subject operator operand" parted by single spaces, and an element
  // must pass each of them. In ? == "item*" id > 3 the first clause tests the name and the second
  // the attribute id. An empty query keeps all candidates.
  std::vector<XMLelement*> candidates;
  CollectChildren(candidates, depth);
  std::vector<bool> matching(candidates.size(), true);

  const std::string q = query ? query : "";
  size_t pos = 0;
  while (pos < q.size()) {
    size_t space = q.find(' ', pos);
    if (space == std::string::npos) break;
    std::string subject = q.substr(pos, space - pos);
    size_t opEnd = q.find(' ', space + 1);
    if (opEnd == std::string::npos) break;  // incomplete clause
    std::string op = q.substr(space + 1, opEnd - space - 1);
    size_t start = opEnd + 1;
    size_t end;
    // A quoted operand runs to its closing quote and may hold spaces. The quotes stay in the
    // operand because TestMatch uses the first one to choose text over number comparison.
    if (start < q.size() && q[start] == '"') {
      size_t close = q.find('"', start + 1);
      end = close == std::string::npos ? q.size() : close + 1;
    } else {
      end = q.find(' ', start);
      if (end == std::string::npos) end = q.size();
    }
    std::string operand = q.substr(start, end - start);

    for (size_t c = 0; c < candidates.size(); c++) {
      if (!matching[c]) continue;
      XMLelement* e = candidates[c];
      // Stays empty when the attribute or text run is missing. Such an element fails any numeric
      // clause, but passes == "*" and != "x".
      std::string value;
      if (subject == "?") {
        value = e->GetElementNameString();
      } else if (subject == "!") {
        value = e->GetElementFullNameString(false);
      } else if (!subject.empty() && subject[0] == '~') {
        // "~0" is the element's first text run, "~1" its second.
        unsigned long n = strtoul(subject.c_str() + 1, nullptr, 10);
        if (n < e->contentCount_) value = e->contents_[n]->GetValueString();
      } else {
        XMLVariable* v = e->FindVariableZ(subject.c_str());
        if (v) value = v->GetValueString();
      }
      if (!XML::TestMatch(value.c_str(), op.c_str(), operand.c_str())) matching[c] = false;
    }
    pos = end + 1;
  }

  unsigned count = 0;
  for (size_t c = 0; c < candidates.size(); c++) {
    if (!matching[c]) continue;
    // Counting goes on when the array is full, so the caller can see that more elements matched
    // than were stored.
    if (array && count < capacity) array[count] = candidates[c];
    count++;
  }
  return count;
}

// A quoted operand is a wildcard pattern compared without regard to case; any other is a number,
// and then both sides must be numeric. So the value "abc" fails != 5 as well as == 5. An operator
// that is not listed filters nothing out.
bool XML::TestMatch(const char* value, const char* op, const char* operand) {
  if (!value || !op || !operand) return false;
  if (operand[0] == '"') {
    size_t n = strlen(operand);
    std::string pattern = n >= 2 ? std::string(operand + 1, n - 2) : std::string();
    if (strcmp(op, "==") == 0) return pattern == "*" || DoMatch(value, pattern.c_str(), false) == 1;
    if (strcmp(op, "!=") == 0) return pattern != "*" && DoMatch(value, pattern.c_str(), false) != 1;
    return true;
  }
  if (!IsNumber(value) || !IsNumber(operand)) return false;
  int a = ReadInt(value);
  int b = ReadInt(operand);
  if (strcmp(op, "==") == 0) return a == b;
  if (strcmp(op, "!=") == 0) return a != b;
  if (strcmp(op, ">=") == 0) return a >= b;
  if (strcmp(op, "<=") == 0) return a <= b;
  if (strcmp(op, "<") == 0) return a < b;
  if (strcmp(op, ">") == 0) return a > b;
  return true;
}

// Gives 1 for a match, 0 for a mismatch and -1 when the text ends before the pattern does. For
// "items" and "it*s" the star tries "ems" and "ms", both 0, then "s", which gives 1. Callers must
// compare with 1, since -1 also counts as true.
int XML::DoMatch(const char* text, const char* pattern, bool caseSensitive) {
  if (!text || !pattern) return 0;
  for (; *pattern; pattern++, text++) {
    if (*pattern == '*') {
      if (pattern[1] == 0) return 1;
      // -1 ("the text ran out") ends every outer attempt at once, which
      // keeps patterns with many stars from taking exponential time.
      for (; *text; text++) {
        int r = DoMatch(text, pattern + 1, caseSensitive);
        if (r != 0) return r;
      }
      return -1;
    }
    if (*text == 0) return -1;
    if (*pattern == '?') continue;
    // toupper is undefined for negative values, which bytes above 127 would be where char is
    // signed.
    unsigned char p = static_cast<unsigned char>(*pattern);
    unsigned char t = static_cast<unsigned char>(*text);
    if (!caseSensitive) {
      p = static_cast<unsigned char>(toupper(p));
      t = static_cast<unsigned char>(toupper(t));
    }
    if (p != t) return 0;
  }
  // Text left over is a mismatch, not an end: for "abab" and "*ab" the first try stops after "ab"
  // with 0, and the star goes on to the last two characters, which match.
  return *text == 0 ? 1 : 0;
}

bool XML::VMatching(const char* text, const char* pattern, bool caseSensitive) {
  // Accepts even a null text, for which DoMatch would give 0.
  if (pattern && strcmp(pattern, "*") == 0) return true;
  return DoMatch(text, pattern, caseSensitive) == 1;
}

// ---- document value access ----

int XML::XMLGetValue(const char* section, const char* key, char* buffer, size_t size) {
  // -1 means that the section or the attribute is missing, which keeps it apart from an attribute
  // with an empty value, whose length is 0.
  XMLelement* e = SectionOf(*this, section);
  if (!e) return -1;
  XMLVariable* v = e->FindVariableZ(key);
  if (!v) return -1;
  std::string value = v->GetValueString();
  // Copied only when it fits with its zero byte.
  if (buffer && value.size() < size) memcpy(buffer, value.c_str(), value.size() + 1);
  // The full length, whether copied or not: "hello" needs a size of 6, and with 5 the buffer stays
  // untouched and the result is still 5. A result of size or more therefore means nothing was
  // copied.
  return static_cast<int>(value.size());
}

int XML::XMLSetValue(const char* section, const char* key, const char* value) {
  if (!root_) return 0;
  std::vector<std::string> steps = SplitSection(section);
  // Without a key the call removes the whole element the section names. The root cannot be removed
  // this way, as it has no parent to take it from.
  if (!key) {
    if (steps.empty()) return 0;
    XMLelement* e = root_->GetElementInSection(section);
    if (!e || !e->GetParent()) return 0;
    XMLelement* parent = e->GetParent();
    parent->RemoveElement(static_cast<unsigned>(parent->FindElement(e)));
    return 1;
  }
  XMLelement* e = root_;
  // Steps that do not exist yet are created on the way down.
  for (const std::string& step : steps) e = e->FindElementZ(step.c_str(), true, step.c_str());
  if (!value) {
    int index = e->FindVariable(key);
    if (index >= 0) e->RemoveVariable(static_cast<unsigned>(index));
    return 1;
  }
  // Created without a value first, so new and existing attributes both get theirs through the same
  // SetValue call.
  e->FindVariableZ(key, true, nullptr)->SetValue(value, false);
  return 1;
}

unsigned XML::XMLQuery(const char* section, const char* query, XMLelement** array, size_t capacity,
                       unsigned depth) {
  // Searches below the section's element, not the element itself. 0 stands for a missing section
  // as well as for no match.
  XMLelement* e = SectionOf(*this, section);
  return e ? e->XMLQuery(query, array, capacity, depth) : 0;
}

// ---- file-level operations ----

int XMLGetString(const char* section, const char* key, const char* defaultValue, char* buffer, size_t size,
                 const char* fileName, XML* document) {
  XML temporary;
  XML* doc = UseDocument(fileName, document, temporary);
  int length = doc->XMLGetValue(section, key, buffer, size);
  // An existing value is never replaced by the default, even when it is empty or too long for the
  // buffer. The default, in contrast, is cut to fit.
  if (length != -1) return length;
  return XMLHelper::CopyOut(defaultValue ? defaultValue : "", buffer, size);
}

int XMLSetString(const char* section, const char* key, const char* value, const char* fileName, XML* document) {
  // A given document is changed in memory only; saving it is left to the caller, and the result is
  // 1 whatever XMLSetValue returned.
  if (document) {
    document->XMLSetValue(section, key, value);
    return 1;
  }
  XML temporary(fileName ? fileName : "", 0);
  if (temporary.ParseStatus() == 2) {
    // Writing back a partly read file would cut off the unread rest.
    PrintLogEcho("XML: %s did not parse whole, not changed\n", fileName ? fileName : "");
    return 0;
  }
  temporary.XMLSetValue(section, key, value);
  return WriteBack(temporary);
}

int XMLGetInt(const char* section, const char* key, int defaultValue, const char* fileName, XML* document) {
  char fallback[100];
  // Written the way XMLSetInt stores numbers: a default of -1 becomes "4294967295" and ReadWrapped
  // turns it back into -1.
  snprintf(fallback, sizeof fallback, "%u", static_cast<unsigned>(defaultValue));
  char result[100];
  // A value too long for the buffer leaves it as it is: the default then.
  snprintf(result, sizeof result, "%s", fallback);
  XMLGetString(section, key, fallback, result, sizeof result, fileName, document);
  // An attribute that exists but holds no number gives 0, not the default.
  return ReadWrapped(result);
}

float XMLGetFloat(const char* section, const char* key, float defaultValue, const char* fileName, XML* document) {
  char fallback[64];
  // The default takes the same way through text as a stored value, so it too keeps six decimals:
  // 0.0000001 comes back as 0.
  snprintf(fallback, sizeof fallback, "%f", static_cast<double>(defaultValue));
  char result[64];
  snprintf(result, sizeof result, "%s", fallback);
  XMLGetString(section, key, fallback, result, sizeof result, fileName, document);
  return static_cast<float>(atof(result));
}

int XMLSetInt(const char* section, const char* key, int value, const char* fileName, XML* document) {
  char text[16];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return XMLSetString(section, key, text, fileName, document);
}

int XMLSetFloat(const char* section, const char* key, float value, const char* fileName, XML* document) {
  // The largest float has 39 digits before the point; with sign, point, six decimals and the zero
  // byte that is 48 bytes.
  char text[64];
  snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return XMLSetString(section, key, text, fileName, document);
}

int XMLRenameElement(const char* section, const char* newName, const char* fileName, XML* document) {
  XML temporary;
  XML* doc = UseDocument(fileName, document, temporary);
  // Matters only for a document loaded here, since that one is written over its file; a caller's
  // document is just changed in memory.
  if (!document && doc->ParseStatus() == 2) {
    PrintLogEcho("XML: %s did not parse whole, not changed\n", fileName ? fileName : "");
    return 0;
  }
  XMLelement* e = SectionOf(*doc, section);
  if (!e) return 0;
  e->SetElementName(newName);
  return document ? 1 : WriteBack(temporary);
}

int XMLGetAllVariables(const char* section, char** names, char** values, size_t capacity, const char* fileName) {
  XML document(fileName ? fileName : "", 0);
  XMLelement* e = SectionOf(document, section);
  if (!e) return 0;
  size_t stored = 0;
  for (unsigned i = 0; i < e->GetVariableNum() && stored < capacity; i++) {
    XMLVariable* v = e->GetVariables()[i];
    // Copies are needed because document is destroyed on return. The caller must release each
    // stored entry with delete[]; entries past the returned count are not set.
    if (names) names[stored] = NewCopy(v->GetNameString());
    if (values) values[stored] = NewCopy(v->GetValueString());
    stored++;
  }
  // The result counts only what was stored, so this log line is the one sign that attributes were
  // left out.
  if (stored < e->GetVariableNum()) PrintLogEcho("XML: %u attributes, room for %zu\n", e->GetVariableNum(), capacity);
  return static_cast<int>(stored);
}

int XMLGetAllItems(const char* section, char** names, size_t capacity, const char* fileName) {
  XML document(fileName ? fileName : "", 0);
  XMLelement* e = SectionOf(document, section);
  if (!e) return 0;
  size_t stored = 0;
  for (unsigned i = 0; i < e->GetChildrenNum() && stored < capacity; i++) {
    XMLelement* child = e->GetChildren()[i];
    // Empty slots are passed over without advancing stored, so the names fill the array without
    // gaps.
    if (!child) continue;
    if (names) names[stored] = NewCopy(child->GetElementNameString());
    stored++;
  }
  return static_cast<int>(stored);
}
