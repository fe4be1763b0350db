// XML parser and entity coding: loading a file or a text into the tree,
// reading start tags, and converting between plain and stored text.
//
// The parser is tolerant on purpose: closing-tag names are never compared
// and most defects are passed over; only a missing declaration (status 1)
// and a missing closing tag or too deep nesting (status 2) are reported.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/xml/xml_document.h"

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

size_t FindChar(const char* text, size_t length, size_t from, char c) {
  if (from >= length) return npos;
  const void* hit = memchr(text + from, c, length - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : npos;
}

size_t FindText(const char* text, size_t length, size_t from, const char* what) {
  size_t n = strlen(what);
  while (from + n <= length) {
    size_t hit = FindChar(text, length, from, what[0]);
    if (hit == npos || hit + n > length) return npos;
    if (memcmp(text + hit, what, n) == 0) return hit;
    from = hit + 1;
  }
  return npos;
}

bool StartsWith(const char* text, size_t length, size_t at, const char* what) {
  size_t n = strlen(what);
  return at + n <= length && memcmp(text + at, what, n) == 0;
}

bool IsTextBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Comment-like markup text: from the fifth character to two characters
// before the final ">" ("<!--x-->" gives "x").
std::string CutMarkup(const char* text, size_t lt, size_t end, size_t skip) {
  size_t from = lt + skip;
  size_t to = end >= 2 ? end - 2 : 0;
  if (to <= from) return std::string();
  return std::string(text + from, to - from);
}

}  // namespace

// ---- entity coding ----

std::string XML::XMLEncodeString(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; p++) {
    switch (*p) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&':
        // Numeric references pass through unchanged.
        out += p[1] == '#' ? "&" : "&amp;";
        break;
      default: out += *p;
    }
  }
  return out;
}

std::string XML::XMLDecodeString(const char* text) {
  static const struct {
    const char* entity;
    char plain;
  } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    if (*p != '&') {
      out += *p++;
      continue;
    }
    bool done = false;
    for (const auto& e : kEntities) {
      size_t n = strlen(e.entity);
      if (strncmp(p, e.entity, n) == 0) {
        out += e.plain;
        p += n;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (p[1] == '#') {
      // Numeric references are removed (with their semicolon), not converted.
      const char* q = p + 2;
      bool hex = *q == 'x' || *q == 'X';
      if (hex) q++;
      const char* digits = q;
      while (hex ? isxdigit(static_cast<unsigned char>(*q)) : isdigit(static_cast<unsigned char>(*q))) q++;
      if (q > digits) {
        p = *q == ';' ? q + 1 : q;
        continue;
      }
    }
    p++;  // any other ampersand is dropped
  }
  return out;
}

int XML::XMLEncode(const char* text, char* buffer, size_t size) {
  return XMLHelper::CopyOut(XMLEncodeString(text), buffer, size);
}

int XML::XMLDecode(const char* text, char* buffer, size_t size) {
  return XMLHelper::CopyOut(XMLDecodeString(text), buffer, size);
}

// ---- start tags ----

void XMLelement::Reparse(const char* text, int type) {
  RemoveAllVariables();
  RemoveAllElements();
  RemoveAllComments();
  if (!text) text = "";
  if (type == 1) {
    name_ = text;
    return;
  }
  // The name runs to the first separator; "<" is left out and line breaks
  // are not separators.
  std::string name;
  const char* p = text;
  for (; *p && *p != '\t' && *p != ' ' && *p != '"' && *p != '/' && *p != '>'; p++) {
    if (*p != '<') name += *p;
  }
  name_ = XML::XMLEncodeString(name.c_str());

  // Attributes: name="value"; single quotes do not delimit values.
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 0 || *p == '/' || *p == '>') return;
    const char* equals = strchr(p, '=');
    if (!equals) return;
    const char* open = strchr(equals, '"');
    if (!open) return;
    const char* close = strchr(open + 1, '"');
    if (!close) return;
    std::string attributeName(p, equals - p);
    std::string value(open + 1, close - open - 1);
    AddVariable(new XMLVariable(attributeName.c_str(), value.c_str(), true));
    p = close + 1;
  }
}

// ---- parsing ----

int XMLHelper::pow(int a, int n) {
  if (n == 0) return 1;
  if (n < 2) return a;
  uint32_t result = static_cast<uint32_t>(a);
  for (int i = 1; i < n; i++) result *= static_cast<uint32_t>(a);
  return static_cast<int>(result);
}

void XMLHelper::AddBlankVariable(XMLelement* element, const char* text, size_t length, int position) {
  if (!element) return;
  size_t from = 0;
  while (from < length && IsTextBlank(text[from])) from++;
  while (length > from && IsTextBlank(text[length - 1])) length--;
  if (length == from) return;
  std::string run(text + from, length - from);
  element->AddContent(new XMLcontent(element, position, run.c_str(), true), position);
}

namespace {

// One tag of the close scan, at a "<": an element opened, an element
// closed, a tag that opens nothing (comment, declaration, CDATA, a start tag
// cut by a bare "/"), or the end of the text before the tag ends.
struct ScanTag {
  enum Kind { kOpen, kClose, kOther, kEnd } kind;
  size_t after;  // just past the tag (kClose, kOther)
  size_t next;   // the next "<", or npos
};

ScanTag ScanOne(const char* text, size_t length, size_t p) {
  bool comment = false;
  bool cdata = false;
  const char next = p + 1 < length ? text[p + 1] : 0;
  if (next == '!') {
    if (StartsWith(text, length, p + 2, "--")) comment = true;
    if (StartsWith(text, length, p, "<![CDATA[")) cdata = true;
  } else if (next == '?') {
    comment = true;
  } else if (next == '/') {
    const size_t gt = FindChar(text, length, p, '>');
    if (gt == npos) return {ScanTag::kEnd, npos, npos};
    return {ScanTag::kClose, gt + 1, FindChar(text, length, gt + 1, '<')};
  }
  if (cdata) {
    const size_t end = FindText(text, length, p, "]]>");
    if (end == npos) return {ScanTag::kEnd, npos, npos};
    return {ScanTag::kOther, end + 3, FindChar(text, length, end + 3, '<')};
  }
  bool quoted = false;
  size_t q = p + 1;
  for (; q < length; q++) {
    const char c = text[q];
    if (c == '"') quoted = !quoted;
    if (c == '>') break;
    if (c == '/' && !quoted && !comment) break;
  }
  if (q >= length) return {ScanTag::kEnd, npos, npos};
  const ScanTag::Kind kind = text[q] == '>' && !comment ? ScanTag::kOpen : ScanTag::kOther;
  return {kind, q + 1, FindChar(text, length, q + 1, '<')};
}

}  // namespace

size_t XMLHelper::FindXMLClose(const char* text, size_t length, size_t start) {
  int depth = 0;
  for (size_t p = start; p != npos && p < length;) {
    const ScanTag tag = ScanOne(text, length, p);
    switch (tag.kind) {
      case ScanTag::kEnd:
        return npos;
      case ScanTag::kClose:
        if (depth == 1) return tag.after;
        depth--;
        break;
      case ScanTag::kOther:
        if (depth == 0) return tag.after;
        break;
      case ScanTag::kOpen:
        depth++;
        break;
    }
    p = tag.next;
  }
  return npos;
}

XMLHelper::CloseTable XMLHelper::ScanCloses(const char* text, size_t length) {
  CloseTable closes;
  std::vector<size_t> open;
  for (size_t p = FindChar(text, length, 0, '<'); p != npos && p < length;) {
    const ScanTag tag = ScanOne(text, length, p);
    if (tag.kind == ScanTag::kEnd) break;
    if (tag.kind == ScanTag::kOpen) {
      open.push_back(p);
    } else if (tag.kind == ScanTag::kClose && !open.empty()) {
      closes.emplace(open.back(), tag.after);
      open.pop_back();
    }
    p = tag.next;
  }
  return closes;
}

XMLelement* XMLHelper::ParseElementTree(XMLHeader* header, XMLelement* parent, const char* text, size_t length,
                                        int& status, int depth) {
  return ParseLevel(header, parent, text, length, status, depth, ScanCloses(text, length), text);
}

XMLelement* XMLHelper::ParseLevel(XMLHeader* header, XMLelement* parent, const char* text, size_t length,
                                  int& status, int depth, const CloseTable& closes, const char* origin) {
  XMLelement* last = nullptr;
  size_t pos = 0;
  auto position = [&] { return parent ? static_cast<int>(parent->GetChildrenNum()) : 0; };
  // At the top level only one element survives (the root); the others are
  // discarded.
  auto keepTop = [&](XMLelement* e, bool replace) {
    if (!last) {
      last = e;
    } else if (replace) {
      delete last;
      last = e;
    } else {
      delete e;
    }
  };
  // An element without content: appended at once, or offered as the root.
  auto keepEmpty = [&](XMLelement* e) {
    if (parent) {
      parent->AddElement(e);
      if (!last) last = e;
    } else {
      keepTop(e, false);
    }
  };

  for (;;) {
    size_t lt = FindChar(text, length, pos, '<');
    if (lt == npos) {
      AddBlankVariable(parent, text + pos, length - pos, position());
      return last;
    }
    AddBlankVariable(parent, text + pos, lt - pos, position());

    size_t end;
    if (StartsWith(text, length, lt, "<![CDATA")) {
      size_t close = FindText(text, length, lt, "]]>");
      end = close == npos ? npos : close + 2;
    } else {
      end = FindChar(text, length, lt + 1, '>');
    }
    if (end == npos) return last;

    char kind = lt + 1 < length ? text[lt + 1] : 0;
    if (kind == '/') {
      // Closing tag: its element was appended when it was made.
    } else if (kind == '?' || (kind == '!' && StartsWith(text, length, lt + 2, "--"))) {
      std::string note = kind == '?' ? CutMarkup(text, lt, end + 1, 2) : CutMarkup(text, lt, end, 4);
      if (kind == '?' && !note.empty() && note.back() == '?') note.pop_back();
      if (parent) {
        parent->AddComment(new XMLComment(parent, position(), note.c_str()), position());
      } else if (header) {
        header->AddComment(new XMLComment(nullptr, last ? 1 : 0, note.c_str()), last ? 1 : 0);
      }
    } else if (kind == '!' && StartsWith(text, length, lt, "<![CDATA[")) {
      // A CDATA section outside any element has nothing to hold it: skipped.
      if (parent) {
        std::string data = CutMarkup(text, lt, end, 9);
        parent->AddCData(new XMLCData(parent, position(), data.c_str()), position());
      }
    } else if (end > lt + 1 && text[end - 1] == '/') {
      std::string tag(text + lt + 1, end - lt - 1);
      keepEmpty(new XMLelement(parent, tag.c_str(), 0));
    } else {
      if (depth >= kXMLMaxDepth) {
        PrintLogEcho("XML: elements nested deeper than %d levels, rest of the level dropped\n", kXMLMaxDepth);
        status = 2;
        return last;
      }
      // The whole-text scan knows where most elements close; anything it did
      // not see is scanned here.
      size_t after = npos;
      const auto known = closes.find(static_cast<size_t>(text + lt - origin));
      if (known != closes.end() && known->second - static_cast<size_t>(text - origin) <= length) {
        after = known->second - static_cast<size_t>(text - origin);
      } else {
        after = FindXMLClose(text, length, lt);
      }
      if (after == npos) {
        status = 2;
        return last;
      }
      // Back from the end of the closing tag to its "<".
      size_t closeLt = after - 1;
      while (closeLt > lt && text[closeLt] != '<') closeLt--;
      std::string tag(text + lt, end - lt + 1);
      XMLelement* e = new XMLelement(parent, tag.c_str(), 0);
      if (closeLt <= end) {
        // The start tag closed itself (a bare "/" inside it): an empty element.
        keepEmpty(e);
        pos = end + 1;
        continue;
      }
      ParseLevel(header, e, text + end + 1, closeLt - end - 1, status, depth + 1, closes, origin);
      if (parent) {
        // Appended now rather than at the closing tag, which gives the same
        // order without searching the children at every closing tag.
        parent->AddElement(e);
        last = e;
      } else {
        keepTop(e, true);
      }
      pos = closeLt;
      continue;
    }
    pos = end + 1;
  }
}

// ---- loading ----

std::unique_ptr<XMLReadBuffer> XML::ReadToZ(const char* fileName, XMLTransform* transform, XMLTransformData*,
                                            int, bool* unreadable) {
  if (unreadable) *unreadable = false;
  if (!fileName || !*fileName) return nullptr;
  FILE* file = fopen(fileName, "rb");
  if (!file) {
    if (errno != ENOENT && errno != ENOTDIR) {
      PrintLogEcho("XML: opening %s failed (%s)\n", fileName, strerror(errno));
      if (unreadable) *unreadable = true;
    }
    return nullptr;
  }
  std::unique_ptr<XMLReadBuffer> result;
  struct stat info;
  long length = -1;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    // A folder or a device holds no document: as if there were no file.
    length = 0;
  } else if (fseek(file, 0, SEEK_END) == 0) {
    length = ftell(file);
  }
  if (length < 0 || (length > 0 && static_cast<size_t>(length) > kXMLMaxInputBytes)) {
    if (length < 0)
      PrintLogEcho("XML: reading %s failed\n", fileName);
    else
      PrintLogEcho("XML: file %s is %ld bytes, more than the %zu accepted\n", fileName, length, kXMLMaxInputBytes);
    if (unreadable) *unreadable = true;
  } else if (length > 0 && fseek(file, 0, SEEK_SET) == 0) {
    std::string bytes(static_cast<size_t>(length) + 32, '\0');
    if (fread(bytes.data(), 1, static_cast<size_t>(length), file) == static_cast<size_t>(length)) {
      result = std::make_unique<XMLReadBuffer>();
      if (transform) {
        result->data.assign(bytes.size(), '\0');
        transform->Decode(bytes.data(), static_cast<int>(length), 0, result->data.data(), static_cast<int>(length),
                          0);
      } else {
        result->data = std::move(bytes);
      }
    } else {
      PrintLogEcho("XML: reading %s failed\n", fileName);
      if (unreadable) *unreadable = true;
    }
  } else if (length > 0) {
    PrintLogEcho("XML: reading %s failed\n", fileName);
    if (unreadable) *unreadable = true;
  }
  fclose(file);
  return result;
}

int XML::Load(const char* source, int kind, XMLTransform* transform, XMLTransformData* data) {
  Clear();
  parseStatus_ = 0;
  parseDetail_ = 0;
  if (kind != 0 && kind != 1) {
    PrintLogEcho("XML: load kind %d is not supported\n", kind);
    return 0;
  }
  std::string buffer;
  if (kind == 1) {
    if (!source || !*source) {
      MakeDefault(false);
      return 1;
    }
    buffer = source;
  } else {
    if (source) fileName_ = source;
    bool unreadable = false;
    std::unique_ptr<XMLReadBuffer> read = ReadToZ(source, transform, data, 0, &unreadable);
    if (!read) {
      MakeDefault(false);
      if (unreadable) {
        // The file holds a document this load did not get: it must never be
        // written over with the default one (ReadToZ logged why).
        fileName_.clear();
        parseStatus_ = 2;
      }
      return 1;
    }
    buffer = std::move(read->data);
  }
  // The text ends at its first zero byte.
  buffer.resize(strlen(buffer.c_str()));
  if (buffer.size() > kXMLMaxInputBytes) {
    PrintLogEcho("XML: text of %zu bytes is more than the %zu accepted\n", buffer.size(), kXMLMaxInputBytes);
    MakeDefault(false);
    fileName_.clear();
    parseStatus_ = 2;
    return 1;
  }

  size_t start = 0;
  size_t declarationEnd = buffer.find("?>");
  if (declarationEnd != std::string::npos) {
    start = declarationEnd + 2;
    header_ = new XMLHeader(buffer.substr(0, start).c_str());
  } else {
    parseStatus_ = 1;
    fileName_.clear();
    std::string declaration = std::string(kXMLByteOrderMark) + kXMLDefaultDeclaration;
    header_ = new XMLHeader(declaration.c_str());
  }
  if (transform) fileName_.clear();

  size_t lt = buffer.find('<', start);
  if (lt != std::string::npos) {
    root_ = XMLHelper::ParseElementTree(header_, nullptr, buffer.data() + lt, buffer.size() - lt, parseStatus_, 0);
  } else {
    parseStatus_ = 1;
    fileName_.clear();
    root_ = new XMLelement(nullptr, "root", 0);
  }
  return 1;
}
