// XML document model: construction, ownership, array growth and the plain
// accessors of the document, header, element and item classes.
#include "base/xml/xml_document.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/xml/xml_array.h"

namespace {

// First capacities of the element's and the header's arrays; each is
// allocated when its first entry comes and doubles from there.  An element
// that holds nothing costs no array at all.
constexpr unsigned kChildFirst = 4;
// The first variable makes room for 4; the fifth doubles the array to 8.
constexpr unsigned kVariableFirst = 4;
constexpr unsigned kCommentFirst = 4;
constexpr unsigned kCDataFirst = 4;
constexpr unsigned kContentFirst = 4;
constexpr unsigned kHeaderCommentFirst = 5;

// Names and values are kept entity-encoded. A raw text is taken as already being in that form and
// is stored unchanged; null is stored as an empty string.
std::string StoreText(const char* text, bool raw) {
  if (!text) return std::string();
  return raw ? std::string(text) : XML::XMLEncodeString(text);
}

std::string ReadStored(const std::string& stored, bool raw) {
  return raw ? stored : XML::XMLDecodeString(stored.c_str());
}

// With a null buffer the result is the length of the stored form, even when raw is false. With a
// buffer it is the length of the text after any decoding, so a stored "&lt;" gives 4 in the first
// case and 1 in the second.
int GetStored(const std::string& stored, char* buffer, size_t size, bool raw) {
  if (!buffer) return static_cast<int>(stored.size());
  return XMLHelper::CopyOut(ReadStored(stored, raw), buffer, size);
}

}  // namespace

int XMLHelper::CopyOut(const std::string& text, char* buffer, size_t size) {
  // The return value is the full length even when the copy is cut, so a result of size or more
  // tells the caller that text was lost. With "abcdef" and size 4, n is 3, the buffer gets "abc"
  // and a zero, and 6 is returned.
  if (buffer && size > 0) {
    size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(text.size());
}

// ---- XMLVariable ----

XMLVariable::XMLVariable(const char* name, const char* value, bool raw) {
  SetName(name, raw);
  SetValue(value, raw);
}

void XMLVariable::Clear() {
  name_.clear();
  value_.clear();
}

int XMLVariable::SetName(const char* text, bool raw) {
  // Trailing spaces are dropped after encoding, raw or not, and the returned length is the one
  // after trimming. Leading and inner spaces stay.
  name_ = StoreText(text, raw);
  while (!name_.empty() && name_.back() == ' ') name_.pop_back();
  return static_cast<int>(name_.size());
}

int XMLVariable::SetValue(const char* text, bool raw) {
  value_ = StoreText(text, raw);
  return static_cast<int>(value_.size());
}

int XMLVariable::GetName(char* buffer, size_t size, bool raw) const { return GetStored(name_, buffer, size, raw); }
int XMLVariable::GetValue(char* buffer, size_t size, bool raw) const {
  return GetStored(value_, buffer, size, raw);
}

std::string XMLVariable::GetNameString(bool raw) const { return ReadStored(name_, raw); }

std::string XMLVariable::GetValueString(bool raw) const { return ReadStored(value_, raw); }

int XMLVariable::GetValueInt() const {
  // Stored as "%u": wrap the 64-bit reading to 32 bits so -1 comes back.
  long long v = strtoll(GetValueString().c_str(), nullptr, 10);
  // SetValueInt(-1) stores "4294967295"; it is read as a positive 64-bit number, cut to 0xFFFFFFFF
  // and comes back as -1.
  return static_cast<int>(static_cast<uint32_t>(v));
}

void XMLVariable::SetValueInt(int value) {
  char text[16];
  // The longest result has ten digits, so with its zero it fits the 16 bytes.
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  SetValue(text, true);
}

float XMLVariable::GetValueFloat() const { return static_cast<float>(atof(GetValueString().c_str())); }

void XMLVariable::SetValueFloat(float value) {
  char text[64];
  // The largest float prints 39 digits, a point and six decimals, 47 characters with a minus sign,
  // so 64 bytes are enough. Values below half a millionth are stored as zero.
  snprintf(text, sizeof text, "%f", static_cast<double>(value));
  SetValue(text, true);
}

// Changes only the back pointer; the variable arrays of the old and new owner are not touched. The
// previous owner is returned, or null.
XMLelement* XMLVariable::SetOwnerElement(XMLelement* owner) {
  XMLelement* previous = owner_;
  owner_ = owner;
  return previous;
}

// ---- text run ----

XMLcontent::XMLcontent(XMLelement* parent, int position, const char* text, bool raw)
    : parent_(parent), value_(StoreText(text, raw)), position_(position) {}

int XMLcontent::SetValue(const char* text, bool raw) {
  value_ = StoreText(text, raw);
  return static_cast<int>(value_.size());
}

int XMLcontent::GetValue(char* buffer, size_t size, bool raw) const { return GetStored(value_, buffer, size, raw); }

std::string XMLcontent::GetValueString(bool raw) const { return ReadStored(value_, raw); }

void XMLcontent::SetParent(XMLelement* parent, int position) {
  parent_ = parent;
  position_ = position;
}

// ---- XMLHeader ----

XMLHeader::XMLHeader(const char* declaration) : declaration_(declaration ? declaration : "") {}

XMLHeader::XMLHeader(const XMLHeader& other) { CopyFrom(other); }

XMLHeader& XMLHeader::operator=(const XMLHeader& other) {
  // On self-assignment Clear would destroy the very comments that are about to be copied.
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

void XMLHeader::CopyFrom(const XMLHeader& other) {
  declaration_ = other.declaration_;
  // The array pointer is overwritten without being freed, so this object must hold no array here:
  // the copy constructor starts without one and the assignment calls Clear first.
  comments_ = nullptr;
  commentCapacity_ = 0;
  commentCount_ = 0;
  for (unsigned i = 0; i < other.commentCount_; i++) {
    XMLComment* copy = other.comments_[i]->Duplicate();
    // The position is passed on because AddComment sets it anew together with the parent.
    AddComment(copy, copy->GetEP());
  }
}

XMLHeader::~XMLHeader() { Clear(); }

void XMLHeader::Clear() {
  declaration_.clear();
  RemoveAllComments();
  // The comments themselves must be deleted first, since this array is the only way to reach them.
  // Capacity then goes to 0 to match the null pointer, which leaves the header ready for new
  // comments.
  delete[] comments_;
  comments_ = nullptr;
  commentCapacity_ = 0;
}

unsigned XMLHeader::SpaceForComment(unsigned n) {
  return xml_array::MakeSpace(comments_, commentCount_, commentCapacity_, kHeaderCommentFirst, n);
}

// Takes ownership of the comment, which must not be null. Returns the new count, not the index.
unsigned XMLHeader::AddComment(XMLComment* comment, int position) {
  SpaceForComment(1);
  // Comments of the header lie outside the root, so they have no parent element.
  comment->SetParent(nullptr, position);
  comments_[commentCount_++] = comment;
  return commentCount_;
}

unsigned XMLHeader::RemoveComment(unsigned index) { return xml_array::DeleteAt(comments_, commentCount_, index); }

unsigned XMLHeader::RemoveAllComments() { return xml_array::DeleteAll(comments_, commentCount_); }

// ---- XMLelement ----

XMLelement::XMLelement(XMLelement* parent, const char* text, int type) : type_(type), parent_(parent) {
  Reparse(text, type);
}

XMLelement::~XMLelement() {
  RemoveAllVariables();
  // This must run while borrowed_ still exists: its records tell which children belong to another
  // owner and must not be deleted. Side files of unloaded children are removed here too.
  RemoveAllElements();
  RemoveAllComments();
  RemoveAllContents();
  RemoveAllCDatas();
  delete[] children_;
  delete[] variables_;
  delete[] comments_;
  delete[] contents_;
  delete[] cdatas_;
  delete[] borrowed_;
}

// Counts the ancestors: the root gives 0, its children 1.
int XMLelement::GetDeep() const {
  int deep = 0;
  for (const XMLelement* e = parent_; e; e = e->parent_) deep++;
  return deep;
}

int XMLelement::GetElementName(char* buffer, size_t size, bool raw) const {
  return GetStored(name_, buffer, size, raw);
}

std::string XMLelement::GetElementNameString(bool raw) const { return ReadStored(name_, raw); }

int XMLelement::SetElementName(const char* text) {
  // The name is always encoded here, so passing text that is already encoded would encode it
  // twice.
  name_ = StoreText(text, false);
  return static_cast<int>(name_.size());
}

unsigned XMLelement::SpaceForElement(unsigned n) {
  return xml_array::MakeSpace(children_, childCount_, childCapacity_, kChildFirst, n);
}
unsigned XMLelement::SpaceForVariable(unsigned n) {
  return xml_array::MakeSpace(variables_, variableCount_, variableCapacity_, kVariableFirst, n);
}
unsigned XMLelement::SpaceForComment(unsigned n) {
  return xml_array::MakeSpace(comments_, commentCount_, commentCapacity_, kCommentFirst, n);
}
unsigned XMLelement::SpaceForContent(unsigned n) {
  return xml_array::MakeSpace(contents_, contentCount_, contentCapacity_, kContentFirst, n);
}
unsigned XMLelement::SpaceForCData(unsigned n) {
  return xml_array::MakeSpace(cdatas_, cdataCount_, cdataCapacity_, kCDataFirst, n);
}

unsigned XMLelement::AddElement(XMLelement* child) {
  // Making room may replace the array, so it comes before the slot is written. The child is not
  // taken out of a former parent's array; a null child still takes up a slot.
  SpaceForElement(1);
  children_[childCount_++] = child;
  if (child) child->parent_ = this;
  return childCount_;
}

unsigned XMLelement::AddVariable(XMLVariable* variable) {
  SpaceForVariable(1);
  variables_[variableCount_++] = variable;
  variable->SetOwnerElement(this);
  return variableCount_;
}

unsigned XMLelement::AddContent(XMLcontent* content, int position) {
  SpaceForContent(1);
  contents_[contentCount_++] = content;
  // Sets parent and position again, whatever the content was built with, so a content made for
  // another element can be handed over.
  content->SetParent(this, position);
  return contentCount_;
}

unsigned XMLelement::AddComment(XMLComment* comment, int position) {
  SpaceForComment(1);
  comments_[commentCount_++] = comment;
  comment->SetParent(this, position);
  return commentCount_;
}

unsigned XMLelement::AddCData(XMLCData* cdata, int position) {
  SpaceForCData(1);
  cdatas_[cdataCount_++] = cdata;
  cdata->SetParent(this, position);
  return cdataCount_;
}

// ---- XML ----

XML::XML() = default;

XML::XML(const char* source, int kind, XMLTransform* transform, XMLTransformData* data) {
  Load(source, kind, transform, data);
}

// The member initialisers have already set both pointers to null and saveOnClose_ to false, so the
// Clear inside the assignment finds nothing to free or write.
XML::XML(const XML& other) { *this = other; }

XML& XML::operator=(const XML& other) {
  if (this == &other) return *this;
  // If save-on-close was set for this object, its old document is written to its file before being
  // replaced.
  Clear();
  if (other.header_) header_ = other.header_->Duplicate();
  // Duplicate first reloads unloaded children, so copying can change the source tree and remove
  // its side files.
  if (other.root_) root_ = other.root_->Duplicate(nullptr);
  parseStatus_ = 0;
  // The copy is bound to no file, so closing it cannot write over the file of the source.
  fileName_.clear();
  saveOnClose_ = false;
  return *this;
}

XML::~XML() { Clear(); }

XML* XML::Init() {
  // Whatever the object held is released (not written back), so nothing leaks.
  saveOnClose_ = false;
  Clear();
  return this;
}

void XML::Clear() {
  // Saving needs the tree, so it comes before the deletes; the null target means the file the
  // document was loaded from.
  if (saveOnClose_ && !fileName_.empty()) Save(nullptr, true, 0);
  delete root_;
  delete header_;
  root_ = nullptr;
  header_ = nullptr;
  // With the name gone, a second Clear, such as the one in the destructor, does not save an empty
  // document over the file.
  fileName_.clear();
}

void XML::SetRootElement(XMLelement* root) {
  // Setting the same root again must not delete it. Otherwise the document takes ownership of the
  // new root and frees the old one.
  if (root_ == root) return;
  delete root_;
  root_ = root;
}

void XML::SetHeader(XMLHeader* header) {
  if (header_ == header) return;
  delete header_;
  header_ = header;
}

XMLelement* XML::RemoveRootElementAndKeep() {
  XMLelement* kept = root_;
  // A fresh empty root takes the place of the old one, so the destructor does not free what the
  // caller now owns. The result is null if there was no root.
  root_ = new XMLelement(nullptr, "<root/>", 0);
  return kept;
}

int XML::ParseStatus(int* detail) const {
  if (detail) *detail = parseDetail_;
  return parseStatus_;
}

void XML::Version(XML_VERSION_INFO* info) {
  if (!info) return;
  info->major = 1;
  info->minor = 57;
  // Ten characters and the zero fill the date field exactly.
  memcpy(info->date, "12-11-2007", 11);
}

void XML::MakeDefault(bool withByteOrderMark) {
  // The byte order mark becomes part of the stored declaration and must stand in front of it.
  std::string declaration = withByteOrderMark ? std::string(kXMLByteOrderMark) : std::string();
  declaration += kXMLDefaultDeclaration;
  SetHeader(new XMLHeader(declaration.c_str()));
  SetRootElement(new XMLelement(nullptr, "root", 0));
}
