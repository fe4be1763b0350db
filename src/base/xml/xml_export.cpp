// XML export: writing a document or an element subtree as indented text
// with CR LF line ends, to a file or to a growable text.
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/xml/xml_document.h"

namespace {

// Writes an element tree and its document header as indented text. XML::Save opens a file and
// XML::SaveToMemory wraps a string; both hand an XMLOutput to XML::Export, which passes it on to
// XMLelement::Export and the recursive printc. XMLOutput::Write remembers a short file write
// instead of stopping, so Save asks for the result once at the end. With a transform, the whole
// text is built in memory first and only its encoded form reaches the target.
constexpr char kLineEnd[] = "\r\n";
constexpr int kMaxIndentWidth = 50;

// Splits items by where they are written: before child i (bucket i) for the
// first child index not below their position, or after the last child.
template <typename T>
void Bucket(T** items, unsigned count, unsigned children, std::vector<std::vector<T*>>& before,
            std::vector<T*>& after) {
  before.assign(children, {});
  after.clear();
  for (unsigned j = 0; j < count; j++) {
    int position = items[j]->GetEP();
    // A negative position counts as 0; cast directly, -1 would become a huge slot and land after
    // the last child. With 3 children, positions -1 and 0 go to bucket 0, 2 to bucket 2, and 3 or
    // more to `after`.
    unsigned slot = position < 0 ? 0u : static_cast<unsigned>(position);
    if (slot < children) {
      before[slot].push_back(items[j]);
    } else {
      after.push_back(items[j]);
    }
  }
}

}  // namespace

// ---- XMLOutput ----

XMLOutput XMLOutput::ToFile(FILE* file) { return XMLOutput(0, file, nullptr); }
XMLOutput XMLOutput::ToText(std::string* text) { return XMLOutput(1, nullptr, text); }
XMLOutput XMLOutput::Nowhere() { return XMLOutput(2, nullptr, nullptr); }

void XMLOutput::Write(const char* bytes, size_t length) {
  if (length == 0) return;
  if (mode_ == 0 && file_) {
    if (fwrite(bytes, 1, length, file_) != length) failed_ = true;
  } else if (mode_ == 1 && text_) {
    text_->append(bytes, length);
  }
}

// ---- header ----

void XMLHeader::SetEncoding(const char* encoding) {
  declaration_ = std::string("<?xml version=\"1.0\" encoding=\"") + (encoding ? encoding : "") +
                 "\" standalone=\"yes\" ?>";
}

void XMLHeader::Export(XMLOutput& out, int which) const {
  if (out.Mode() != 0 && out.Mode() != 1) return;
  if (which == 0) {
    out.Write(declaration_);
    out.Write(kLineEnd, 2);
  }
  for (unsigned i = 0; i < commentCount_; i++) {
    // Position 0 belongs to the part before the root and any other value to the part after it, so
    // two calls, with 0 and 1, write each comment once.
    bool beforeRoot = comments_[i]->GetEP() == 0;
    if (beforeRoot != (which == 0)) continue;
    out.Write("<!--", 4);
    out.Write(comments_[i]->GetText(), strlen(comments_[i]->GetText()));
    out.Write("-->\r\n", 5);
  }
}

// ---- element ----

void XMLelement::SetExportFormatting(const XMLEXPORTFORMAT* format) {
  if (format) exportFormat_ = *format;
  // A null format still runs this clamp. Children receive the caller's format and clamp it
  // themselves: 80 becomes 50, -3 becomes 0.
  if (exportFormat_.indentWidth > kMaxIndentWidth) exportFormat_.indentWidth = kMaxIndentWidth;
  if (exportFormat_.indentWidth < 0) exportFormat_.indentWidth = 0;
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i]) children_[i]->SetExportFormatting(format);
  }
}

// The width is already within [0, kMaxIndentWidth]: SetExportFormatting is
// the only way to change it and clamps it there.
std::string XMLelement::IndentText(int level) const {
  return std::string(static_cast<size_t>(exportFormat_.indentWidth) * static_cast<size_t>(level),
                     exportFormat_.useSpaces ? ' ' : '\t');
}

void XMLelement::printc(XMLOutput& out, XMLelement* element, int level, bool recurse, bool raw) {
  if (!element) return;
  // Unloaded children are null slots, so they are fetched before the counts and arrays are read. A
  // child that is still null makes the recursive call return at once and leaves no trace in the
  // output.
  element->ReloadAllElements();
  const std::string indent = element->IndentText(level);
  const std::string inner = element->IndentText(level + 1);
  const std::string name = element->GetElementNameString(raw);
  const bool compact = element->exportFormat_.compactText;

  std::string tag = indent + "<" + name;
  for (unsigned i = 0; i < element->variableCount_; i++) {
    XMLVariable* v = element->variables_[i];
    tag += " " + v->GetNameString(raw) + "=\"" + v->GetValueString(raw) + "\"";
  }
  out.Write(tag);

  const bool noItems = element->commentCount_ == 0 && element->cdataCount_ == 0 && element->contentCount_ == 0;
  // Without recursion, an element that holds only children is written as an empty tag.
  if (noItems && (element->childCount_ == 0 || !recurse)) {
    out.Write("/>\r\n", 4);
    return;
  }
  const std::string endTag = "</" + name + ">" + kLineEnd;
  if (element->childCount_ == 0 && element->commentCount_ == 0 && element->cdataCount_ == 0 &&
      element->contentCount_ == 1 && compact) {
    // One text run: on one line (in memory mode the start tag still ends
    // its line).
    out.Write(out.Mode() == 1 ? ">\r\n" : ">", out.Mode() == 1 ? 3 : 1);
    out.Write(element->contents_[0]->GetValueString(raw));
    out.Write(endTag);
    return;
  }
  out.Write(">\r\n", 3);

  auto writeComment = [&](XMLComment* c) {
    out.Write(inner + "<!--" + c->GetText() + "-->" + kLineEnd);
  };
  auto writeCData = [&](XMLCData* c) {
    out.Write(inner + "<![CDATA[" + c->GetText() + "]]>" + kLineEnd);
  };
  auto writeText = [&](XMLcontent* c) {
    // Compact text gets neither indent nor line end, so whatever is written next continues on its
    // line.
    if (compact) {
      out.Write(c->GetValueString(raw));
    } else {
      out.Write(inner + c->GetValueString(raw) + kLineEnd);
    }
  };

  // Zero children here sends every item to the after lists, so a non-recursive export still writes
  // the element's own texts, comments and CDATA sections.
  const unsigned children = recurse ? element->childCount_ : 0;
  std::vector<std::vector<XMLComment*>> commentsBefore;
  std::vector<XMLComment*> commentsAfter;
  std::vector<std::vector<XMLcontent*>> textsBefore;
  std::vector<XMLcontent*> textsAfter;
  std::vector<std::vector<XMLCData*>> cdatasBefore;
  std::vector<XMLCData*> cdatasAfter;
  Bucket(element->comments_, element->commentCount_, children, commentsBefore, commentsAfter);
  Bucket(element->contents_, element->contentCount_, children, textsBefore, textsAfter);
  Bucket(element->cdatas_, element->cdataCount_, children, cdatasBefore, cdatasAfter);

  // Positions do not tell how items of different kinds were ordered between the same two children,
  // so each gap is written in a fixed order by kind.
  for (unsigned i = 0; i < children; i++) {
    for (XMLComment* c : commentsBefore[i]) writeComment(c);
    for (XMLcontent* c : textsBefore[i]) writeText(c);
    for (XMLCData* c : cdatasBefore[i]) writeCData(c);
    printc(out, element->children_[i], level + 1, recurse, raw);
  }
  for (XMLComment* c : commentsAfter) writeComment(c);
  for (XMLCData* c : cdatasAfter) writeCData(c);
  for (XMLcontent* c : textsAfter) writeText(c);
  out.Write(indent + endTag);
}

void XMLelement::Export(XMLOutput& out, bool recurse, bool raw, XMLHeader* header, XMLTransform* transform,
                        XMLTransformData*) {
  // The transform sees the whole text at once, built in memory mode.
  std::string text;
  XMLOutput memory = XMLOutput::ToText(&text);
  XMLOutput& target = transform ? memory : out;
  if (header) header->Export(target, 0);
  printc(target, this, 0, recurse, raw);
  if (header) header->Export(target, 1);
  if (!transform) return;
  std::vector<char> encoded(text.size() + 100);
  int n = transform->Encode(text.data(), static_cast<int>(text.size()), 0, encoded.data(),
                            static_cast<int>(encoded.size()), 0);
  // A negative count would turn into a huge size in the cast below, and one above the buffer size
  // would read past its end.
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > encoded.size()) n = static_cast<int>(encoded.size());
  out.Write(encoded.data(), static_cast<size_t>(n));
}

// ---- document ----

void XML::SetExportFormatting(const XMLEXPORTFORMAT* format) {
  if (root_) root_->SetExportFormatting(format);
}

void XML::Export(XMLOutput& out, bool raw, XMLHeader* header, XMLTransform* transform, XMLTransformData* data) {
  if (root_) {
    root_->Export(out, true, raw, header, transform, data);
  } else if (header) {
    header->Export(out, 0);
    header->Export(out, 1);
  }
}

bool XML::Save(const char* fileName, bool raw, int mode, XMLTransform* transform, XMLTransformData* data) {
  if (mode == 2) return false;
  if (mode != 0) {
    // Memory mode goes through SaveToMemory; UTF-16 output is not offered.
    PrintLogEcho("XML: save mode %d is not supported\n", mode);
    return false;
  }
  const char* target = fileName ? fileName : GetFileName();
  if (!target || !*target) return false;
  // Binary mode keeps the CR LF pairs as written; text mode on Windows would add a second CR.
  // Opening also empties an existing file before anything is exported.
  FILE* file = fopen(target, "wb");
  if (!file) {
    PrintLogEcho("XML: cannot open %s for writing: %s\n", target, strerror(errno));
    return false;
  }
  // A document given its root by hand has no header yet: without a
  // declaration the file would reload as a different document.
  if (!header_ && root_) header_ = new XMLHeader(kXMLDefaultDeclaration);
  // This changes the document's own header, so its previous declaration is gone after the save,
  // even if writing fails later.
  if (header_) header_->SetEncoding("UTF-8");
  XMLOutput out = XMLOutput::ToFile(file);
  Export(out, raw, header_, transform, data);
  // Buffered bytes may fail only when flushed, so success needs the flush and the close as well.
  // The close runs whatever came before, so the handle is released.
  bool ok = !out.Failed() && fflush(file) == 0;
  if (fclose(file) != 0) ok = false;
  if (!ok) PrintLogEcho("XML: writing %s failed\n", target);
  return ok;
}

bool XML::SaveToMemory(std::string* text, bool raw, XMLTransform* transform, XMLTransformData* data) {
  if (!text) return false;
  // Text is appended to what the string already holds. Unlike Save, this neither creates a missing
  // header nor rewrites its declaration.
  XMLOutput out = XMLOutput::ToText(text);
  Export(out, raw, header_, transform, data);
  return true;
}
