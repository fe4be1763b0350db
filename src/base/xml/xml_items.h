// The items an XML element holds besides its children: attributes
// (XMLVariable), text runs (XMLcontent), comments (XMLComment) and CDATA
// sections (XMLCData).
//
// Names, attribute values and text runs are kept in stored form (the five
// entities &amp; &lt; &gt; &quot; &apos; in place of their characters);
// comment and CDATA texts are kept unchanged.  Operations with a `raw` flag
// copy the stored form when it is true and encode (on the way in) or decode
// (on the way out) when it is false.
#ifndef BASE_XML_XML_ITEMS_H
#define BASE_XML_XML_ITEMS_H

#include <cstddef>
#include <string>

class XMLelement;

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

#endif  // BASE_XML_XML_ITEMS_H
