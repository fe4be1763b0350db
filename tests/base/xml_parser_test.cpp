// Parser and entity coding of the XML library.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/xml/xml_document.h"
#include "base/xml/xml_parser.h"
#include "xml_test_util.h"

namespace {

// Parses short XML literals and small files, then checks the resulting tree, the status code and
// the entity coding. In the document constructor a second argument of 1 goes with markup text and
// 0 with a file path. Status 0 stands for a whole parse or a default document, 1 for text without
// a declaration, 2 for text cut off or refused. Later tests compare the close scanner with itself
// and feed broken markup that only has to survive. Element names go through a helper that turns
// null into a visible string, so a missing element fails a comparison instead of crashing.
std::string Name(XMLelement* e) { return e ? e->GetElementNameString(true) : "<null>"; }

// Reads the stored form, with entities left as written. The index is not checked, so callers
// assert GetContentsNum first.
std::string Text(XMLelement* e, unsigned i) { return e->GetContents()[i]->GetValueString(true); }

TEST(XmlParser, DeclarationAndTreeWithTextRunPositions) {
  XML doc("<?xml version=\"1.0\"?><a x=\"1\"><b/>t<c>u</c></a>", 1);
  EXPECT_EQ(doc.ParseStatus(), 0);
  EXPECT_STREQ(doc.GetHeader()->GetDeclaration(), "<?xml version=\"1.0\"?>");
  XMLelement* a = doc.GetRootElement();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Name(a), "a");
  ASSERT_EQ(a->GetVariableNum(), 1u);
  EXPECT_EQ(a->GetVariables()[0]->GetNameString(), "x");
  EXPECT_EQ(a->GetVariables()[0]->GetValueString(), "1");
  ASSERT_EQ(a->GetChildrenNum(), 2u);
  EXPECT_EQ(Name((*a)[0]), "b");
  EXPECT_EQ(Name((*a)[1]), "c");
  ASSERT_EQ(a->GetContentsNum(), 1u);
  EXPECT_EQ(Text(a, 0), "t");
  // The position counts the child elements that come before the text: "t" follows <b/>, so 1,
  // while "u" below has nothing before it in <c>, so 0.
  EXPECT_EQ(a->GetContents()[0]->GetEP(), 1);
  XMLelement* c = (*a)[1];
  ASSERT_EQ(c->GetContentsNum(), 1u);
  EXPECT_EQ(Text(c, 0), "u");
  EXPECT_EQ(c->GetContents()[0]->GetEP(), 0);
  EXPECT_EQ(c->GetParent(), a);
  EXPECT_EQ(c->GetDeep(), 1);
}

// The tree is still built when the declaration is missing; only the status and the header differ.
// The header then holds the UTF-8 byte order mark followed by the default declaration, whereas a
// missing file yields that declaration without the mark.
TEST(XmlParser, MissingDeclarationGivesStatusOneAndByteOrderMark) {
  XML doc("<a x=\"1\"><b/>t<c>u</c></a>", 1);
  EXPECT_EQ(doc.ParseStatus(), 1);
  std::string expected = std::string("\xEF\xBB\xBF") + kXMLDefaultDeclaration;
  EXPECT_EQ(std::string(doc.GetHeader()->GetDeclaration()), expected);
  EXPECT_EQ(strlen(kXMLDefaultDeclaration), 56u);
  ASSERT_NE(doc.GetRootElement(), nullptr);
  EXPECT_EQ(doc.GetRootElement()->GetChildrenNum(), 2u);
  EXPECT_EQ(doc.GetRootElement()->GetContents()[0]->GetEP(), 1);
}

// One row of the status table. With a null root the children count is not looked at.
struct StatusCase {
  const char* text;
  int status;
  const char* root;  // nullptr: no root
  unsigned children;
};

TEST(XmlParser, StatusAndRootTable) {
  // An element without a close gives status 2, but what was parsed before it stays: the second row
  // keeps <x/>. Closing tags only lower the depth, so </c> closes <b> in the fourth row, while in
  // the first row </a> closes <b> and leaves <a> open.
  const StatusCase cases[] = {
      {"<?xml version=\"1.0\"?><a><b></a>", 2, nullptr, 0},
      {"<?xml version=\"1.0\"?><x/><a><b></a>", 2, "x", 0},
      {"<?xml version=\"1.0\"?><a></b>", 0, "a", 0},               // names are not compared
      {"<?xml version=\"1.0\"?><a><b></c></a>", 0, "a", 1},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", 0, nullptr, 0},
      {"<?xml version=\"1.0\"?>no markup", 1, "root", 0},
      {"<?xml version=\"1.0\"?><a><b/><c/></a><d></d>", 0, "d", 0},  // last closed top element wins
      {"<?xml version=\"1.0\"?><e/><f/>", 0, "e", 0},                // else the first empty one
      {"<?xml version=\"1.0\"?><a></a><b", 0, "a", 0},          // markup never ends: level stops
      {"", 0, "root", 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.text);
    XML doc(c.text, 1);
    EXPECT_EQ(doc.ParseStatus(), c.status);
    if (!c.root) {
      EXPECT_EQ(doc.GetRootElement(), nullptr);
      continue;
    }
    ASSERT_NE(doc.GetRootElement(), nullptr);
    EXPECT_EQ(Name(doc.GetRootElement()), c.root);
    EXPECT_EQ(doc.GetRootElement()->GetChildrenNum(), c.children);
  }
}

TEST(XmlParser, StartTagQuirks) {
  // Single quotes do not delimit values.
  XMLelement e(nullptr, "<e a='1' b=\"2\">", 0);
  EXPECT_EQ(Name(&e), "e");
  // Only one attribute comes out: the name is the text before the first equals sign and the value
  // is the first double-quoted text, so '1' b= between them is lost.
  ASSERT_EQ(e.GetVariableNum(), 1u);
  EXPECT_EQ(e.GetVariables()[0]->GetNameString(), "a");
  EXPECT_EQ(e.GetVariables()[0]->GetValueString(), "2");

  // A line break is not a separator.
  XMLelement joined(nullptr, "<e\na=\"1\">", 0);
  // With no space after the line break, the name runs on up to the opening quote and no attribute
  // is left. In the next case the spaces end the name, which keeps the line break.
  EXPECT_EQ(Name(&joined), "e\na=");
  EXPECT_EQ(joined.GetVariableNum(), 0u);
  XMLelement spaced(nullptr, "<e\n  a=\"1\">", 0);
  EXPECT_EQ(Name(&spaced), "e\n");
  ASSERT_EQ(spaced.GetVariableNum(), 1u);
  EXPECT_EQ(spaced.GetVariables()[0]->GetValueString(), "1");

  // With a third argument of 1 the text is taken whole as the element name, spaces included, and
  // not read as a tag.
  XMLelement typed(nullptr, "name as it stands", 1);
  EXPECT_EQ(Name(&typed), "name as it stands");
  EXPECT_EQ(typed.GetType(), 1);
}

TEST(XmlParser, TextRunsAreTrimmedAndKeptStored) {
  XML doc("<?xml version=\"1.0\"?><a> x &amp; y </a>", 1);
  XMLelement* a = doc.GetRootElement();
  ASSERT_EQ(a->GetContentsNum(), 1u);
  EXPECT_EQ(a->GetContents()[0]->GetValueString(true), "x &amp; y");
  EXPECT_EQ(a->GetContents()[0]->GetValueString(false), "x & y");
  char small[4];
  // The decoded text "x & y" has 5 characters. Four bytes hold three of them and the terminator,
  // and the result of 5 tells the caller that the text was cut.
  EXPECT_EQ(a->GetContents()[0]->GetValue(small, sizeof small, false), 5);  // cut to fit
  EXPECT_STREQ(small, "x &");
  // The stored "x &amp; y" has 9 characters, so a buffer sized from this query is larger than the
  // decoded text needs.
  EXPECT_EQ(a->GetContents()[0]->GetValue(nullptr, 0, false), 9);  // length query: stored length
}

TEST(XmlParser, CommentsCDataAndProcessingInstructions) {
  XML doc(
      "<?xml version=\"1.0\"?><!--before--><a><!--in--><b/><![CDATA[<raw & data>]]><?pi x?></a><!--after-->", 1);
  EXPECT_EQ(doc.ParseStatus(), 0);
  XMLHeader* h = doc.GetHeader();
  // Comments outside the root element belong to the header. Their position tells the sides apart:
  // 0 before the root, 1 after it.
  ASSERT_EQ(h->GetCommentsNum(), 2u);
  EXPECT_STREQ(h->GetComments()[0]->GetText(), "before");
  EXPECT_EQ(h->GetComments()[0]->GetEP(), 0);
  EXPECT_STREQ(h->GetComments()[1]->GetText(), "after");
  EXPECT_EQ(h->GetComments()[1]->GetEP(), 1);
  XMLelement* a = doc.GetRootElement();
  ASSERT_EQ(a->GetCommentsNum(), 2u);
  EXPECT_STREQ(a->GetComments()[0]->GetText(), "in");
  EXPECT_EQ(a->GetComments()[0]->GetEP(), 0);
  // A processing instruction is kept in the comment list, as the text between its question marks.
  // It follows <b/>, hence position 1.
  EXPECT_STREQ(a->GetComments()[1]->GetText(), "pi x");
  EXPECT_EQ(a->GetComments()[1]->GetEP(), 1);
  ASSERT_EQ(a->GetCDatasNum(), 1u);
  // CDATA text stays raw: the ampersand and angle brackets are neither decoded nor read as markup.
  EXPECT_STREQ(a->GetCDatas()[0]->GetText(), "<raw & data>");
  EXPECT_EQ(a->GetCDatas()[0]->GetEP(), 1);
}

TEST(XmlParser, EncodeAndDecode) {
  char buffer[64];
  // The result counts characters without the terminator: 1 for a, 5 for the coded ampersand, 1 for
  // b, 4 for the coded less-than sign and 1 for c make 12. A null buffer gives the same count.
  EXPECT_EQ(XML::XMLEncode("a&b<c", buffer, sizeof buffer), 12);
  EXPECT_STREQ(buffer, "a&amp;b&lt;c");
  EXPECT_EQ(XML::XMLEncode("a&b<c", nullptr, 0), 12);
  EXPECT_EQ(XML::XMLEncode(nullptr, buffer, sizeof buffer), 0);
  // An ampersand that starts a numeric reference is left alone, unlike the one in the named entity
  // two lines below.
  EXPECT_EQ(XML::XMLEncodeString("&#65;"), "&#65;");
  EXPECT_EQ(XML::XMLEncodeString("\"'<>"), "&quot;&apos;&lt;&gt;");
  EXPECT_EQ(XML::XMLEncodeString("&amp;"), "&amp;amp;");  // not idempotent
  // A small buffer gets a cut, terminated text; the result still says how
  // long the whole is.
  char tiny[5];
  EXPECT_EQ(XML::XMLEncode("a&b<c", tiny, sizeof tiny), 12);
  // Four characters and the terminator fit, so the cut may fall inside an entity.
  EXPECT_STREQ(tiny, "a&am");

  // Five named entities are decoded. Numeric references vanish whole, so neither &#65; nor &#x41;
  // yields an A. Any other ampersand is dropped and the text after it stays, as in "&foo;"
  // becoming "foo;"; "&#;" has no digits and counts as such a case.
  const struct {
    const char* stored;
    const char* plain;
  } decodes[] = {
      {"&#65;x&#x41;y&foo;", "xyfoo;"},
      {"&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
      {"&nbsp;", "nbsp;"},
      {"a & b", "a  b"},
      {"&#X4a;z", "z"},
      {"&#;", "#;"},
      {"end&", "end"},
  };
  for (const auto& d : decodes) {
    SCOPED_TRACE(d.stored);
    EXPECT_EQ(XML::XMLDecodeString(d.stored), d.plain);
    EXPECT_EQ(XML::XMLDecode(d.stored, buffer, sizeof buffer), static_cast<int>(strlen(d.plain)));
    EXPECT_STREQ(buffer, d.plain);
  }
}

TEST(XmlParser, FilesShortAndMissing) {
  // Must come before the file names below are used: it makes a temporary folder the working
  // folder, so relative names land there.
  xml_test::ScratchFolder folder;
  // A missing file: the default document, status 0, the name kept.
  XML missing("does-not-exist.xml", 0);
  // The status alone does not tell a missing file from a good one; both give 0.
  EXPECT_EQ(missing.ParseStatus(), 0);
  ASSERT_NE(missing.GetRootElement(), nullptr);
  EXPECT_EQ(Name(missing.GetRootElement()), "root");
  EXPECT_STREQ(missing.GetFileName(), "does-not-exist.xml");
  EXPECT_STREQ(missing.GetHeader()->GetDeclaration(), kXMLDefaultDeclaration);

  // Any non-empty file is parsed, also one under 40 bytes.
  std::string small = "<?xml version=\"1.0\"?><s k=\"v\"/>";
  // Guards the premise of this case: the text has 31 bytes, and a longer one would no longer test
  // a short file.
  ASSERT_LT(small.size(), 40u);
  xml_test::WriteFile("small.xml", small);
  XML parsed("small.xml", 0);
  EXPECT_EQ(parsed.ParseStatus(), 0);
  EXPECT_EQ(Name(parsed.GetRootElement()), "s");

  xml_test::WriteFile("empty.xml", "");
  XML empty("empty.xml", 0);
  EXPECT_EQ(empty.ParseStatus(), 0);
  EXPECT_EQ(Name(empty.GetRootElement()), "root");

  // A folder is no file: the default document.
  XML folderLoad(folder.path().c_str(), 0);
  EXPECT_EQ(folderLoad.ParseStatus(), 0);
  EXPECT_EQ(Name(folderLoad.GetRootElement()), "root");

  // Without a declaration the file name is dropped (the file is not the
  // document any more).
  xml_test::WriteFile("bare.xml", "<s/>");
  XML bare("bare.xml", 0);
  EXPECT_EQ(bare.ParseStatus(), 1);
  EXPECT_EQ(bare.GetFileName(), nullptr);
}

TEST(XmlParser, DeepNestingStopsAtTheLimitWithoutOverflow) {
  const int levels = 100000;
  std::string text = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < levels; i++) text += "<a>";
  for (int i = 0; i < levels; i++) text += "</a>";
  XML doc(text.c_str(), 1);
  EXPECT_EQ(doc.ParseStatus(), 2);
  // The levels within the limit are kept.
  int depth = 0;
  // Walks down the first children and counts steps, not elements: a chain of three elements gives
  // 2. So kXMLMaxDepth kept levels give kXMLMaxDepth - 1.
  for (XMLelement* e = doc.GetRootElement(); e && e->GetChildrenNum() > 0; e = (*e)[0]) depth++;
  EXPECT_EQ(depth, kXMLMaxDepth - 1);

  // Nesting within the limit parses whole.
  std::string fine = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < 50; i++) fine += "<b>";
  for (int i = 0; i < 50; i++) fine += "</b>";
  EXPECT_EQ(XML(fine.c_str(), 1).ParseStatus(), 0);
}

TEST(XmlParser, OversizedTextIsRefused) {
  std::string text = "<?xml version=\"1.0\"?><a>";
  // The filler alone reaches the limit, and the declaration and tags add 28 bytes, so the text is
  // over it.
  text.append(kXMLMaxInputBytes, 'x');
  text += "</a>";
  XML doc(text.c_str(), 1);
  EXPECT_EQ(doc.ParseStatus(), 2);
  ASSERT_NE(doc.GetRootElement(), nullptr);
  // Nothing of the refused text is kept: the root is the default one, not <a>.
  EXPECT_EQ(Name(doc.GetRootElement()), "root");
}

TEST(XmlParser, FindXMLCloseCountsDepthOnly) {
  // For an element with a closing tag the result is the offset just after that tag: 3 + 4 + 4 = 11
  // in the first row. For a lone empty element it is the index of its closing bracket, 3 in the
  // last row.
  const struct {
    const char* text;
    long end;  // -1: none
  } cases[] = {
      {"<a><b/></a>rest", 11},
      {"<a x=\"1/2\"></a>", 15},        // "/" in quotes
      {"<a><!-- </a> --></a>", 20},     // "/" inside a comment is passed over
      {"<a><![CDATA[</a>]]></a>x", 23},
      {"<a><b></b>", -1},
      {"<a/>", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t got = XMLHelper::FindXMLClose(c.text, strlen(c.text), 0);
    // The scanner reports no close as the largest size_t, mapped here to -1 so that it compares
    // with the table's signed values.
    EXPECT_EQ(got == static_cast<size_t>(-1) ? -1L : static_cast<long>(got), c.end);
  }
}

TEST(XmlParser, HostileFragmentsDoNotCrash) {
  const char* texts[] = {
      "<?xml?><",
      "<?xml?><<<<>>>>",
      "<?xml?><a x=\"unterminated></a>",
      "<?xml?><![CDATA[",
      "<?xml?><a><![CDATA[x",
      "<?xml?><a href=x/y>t</a>",
      "<?xml?></a></b><c>",
      "<?xml?><!DOCTYPE z><z/>",
      "?>",
      "<?xml?><a>&#xZZ;&</a>",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    XML doc(t, 1);
    std::string out;
    // No status is expected of these texts. Whatever tree results must still save and pass its own
    // integrity test.
    EXPECT_TRUE(doc.SaveToMemory(&out));
    EXPECT_TRUE(doc.IntegrityTest());
  }
}

}  // namespace

// The whole-text close table agrees with a fresh scan from every element it
// knows, on random markup with comments, declarations, CDATA, quotes, bare
// slashes and stray closing tags.
TEST(XmlParserCloses, TableAgreesWithFreshScans) {
  // Some pieces are deliberately incomplete: a lone quote, a bare slash and a tag without its end
  // can change how all the following pieces are read.
  const char* pieces[] = {"<a>", "</a>", "<b x=\"1/2\">", "</b>", "<c/>", "<!-- n -->", "<?p?>", "<![CDATA[ <x> ]]>",
                          "<d e=f/g>", "text", " ", "</z>", "<e", ">", "\"", "/"};
  // The fixed seed gives the same texts on each run, so a failing trial can be repeated.
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    // Gives 1 to 60 pieces, so the text is never empty.
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    const XMLHelper::CloseTable closes = XMLHelper::ScanCloses(text.data(), text.size());
    // Each entry pairs the offset where an element opens with the offset its close scan gave.
    for (const auto& [open, after] : closes) {
      ASSERT_EQ(XMLHelper::FindXMLClose(text.data(), text.size(), open), after) << text << " @" << open;
    }
  }
}
