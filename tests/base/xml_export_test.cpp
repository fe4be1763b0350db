// Export of the XML library: byte-exact output, save rules and round trips
// checked with xmllint and python's xml.etree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/xml/xml_document.h"
#include "oracle_tools.h"
#include "xml_test_util.h"

namespace {

using xml_test::CaptureFileOutput;

std::string PrintFile(XMLelement* e, bool raw = true) {
  return CaptureFileOutput([&](XMLOutput& out) { XMLelement::printc(out, e, 0, true, raw); });
}

TEST(XmlExport, CommentEmptyChildAndOneLineChild) {
  XMLelement a(nullptr, "<a x=\"1\">", 0);
  a.AddComment("c", 0);
  a.AddElement("b");
  XMLelement* d = new XMLelement(&a, "d", 0);
  d->AddContent("t", 0);
  a.AddElement(d);
  EXPECT_EQ(PrintFile(&a), "<a x=\"1\">\r\n    <!--c-->\r\n    <b/>\r\n    <d>t</d>\r\n</a>\r\n");
}

TEST(XmlExport, EdgeCaseForms) {
  XMLelement attrs(nullptr, "<name a=\"1\" b=\"2\">", 0);
  EXPECT_EQ(PrintFile(&attrs), "<name a=\"1\" b=\"2\"/>\r\n");

  // Mixed content: the text stands bare before the child it preceded.
  XMLelement a(nullptr, "a", 0);
  a.AddElement("b");
  a.AddElement("c");
  a.AddContent("t", 1);
  EXPECT_EQ(PrintFile(&a), "<a>\r\n    <b/>\r\nt    <c/>\r\n</a>\r\n");

  XMLelement k(nullptr, "k", 0);
  k.AddContent("v", 0);
  EXPECT_EQ(PrintFile(&k), "<k>v</k>\r\n");
  XMLEXPORTFORMAT loose{true, 4, false};
  k.SetExportFormatting(&loose);
  EXPECT_EQ(PrintFile(&k), "<k>\r\n    v\r\n</k>\r\n");

  // Tabs, width 1: a child at level 2 starts with two tabs.
  XMLelement r(nullptr, "r", 0);
  XMLelement* c1 = new XMLelement(&r, "c1", 0);
  r.AddElement(c1);
  c1->AddElement("c2");
  XMLEXPORTFORMAT tabs{false, 1, true};
  r.SetExportFormatting(&tabs);
  EXPECT_EQ(PrintFile(&r), "<r>\r\n\t<c1>\r\n\t\t<c2/>\r\n\t</c1>\r\n</r>\r\n");

  XMLEXPORTFORMAT wide{true, 80, true};
  r.SetExportFormatting(&wide);
  EXPECT_EQ(r.GetExportFormat().indentWidth, 50);
  EXPECT_EQ((*c1)[0]->GetExportFormat().indentWidth, 50);
}

TEST(XmlExport, ItemOrderAroundChildrenAndDecodedOutput) {
  XMLelement e(nullptr, "e", 0);
  e.AddElement("x");
  e.AddCData("cd0", 0);
  e.AddContent("t0", 0);
  e.AddComment("c0", 0);
  e.AddCData("cd1", 1);
  e.AddContent("t1", 1);
  e.AddComment("c1", 1);
  XMLEXPORTFORMAT loose{true, 2, false};
  e.SetExportFormatting(&loose);
  // Before a child: comments, texts, CDATA; after the last: comments,
  // CDATA, texts.
  EXPECT_EQ(PrintFile(&e),
            "<e>\r\n  <!--c0-->\r\n  t0\r\n  <![CDATA[cd0]]>\r\n  <x/>\r\n  <!--c1-->\r\n  <![CDATA[cd1]]>\r\n"
            "  t1\r\n</e>\r\n");

  XMLelement amp(nullptr, "v", 0);
  amp.AddVariable("k", "a&b");
  amp.AddContent("x<y", 0);
  EXPECT_EQ(PrintFile(&amp, true), "<v k=\"a&amp;b\">x&lt;y</v>\r\n");
  EXPECT_EQ(PrintFile(&amp, false), "<v k=\"a&b\">x<y</v>\r\n");
}

TEST(XmlExport, SaveRulesAndHeaderComments) {
  xml_test::ScratchFolder folder;
  XML fromText("<?xml version=\"1.0\" encoding=\"latin1\"?><!--pre--><a><b/></a><!--post-->", 1);
  EXPECT_FALSE(fromText.Save(nullptr, true, 0));  // no file name
  EXPECT_FALSE(fromText.Save("x.xml", true, 2));  // no output mode
  EXPECT_FALSE(fromText.Save("x.xml", true, 3));  // UTF-16 is not offered
  ASSERT_TRUE(fromText.Save("out.xml", true, 0));
  EXPECT_EQ(ReadFileText("out.xml"),
            std::string(kXMLDefaultDeclaration) + "\r\n<!--pre-->\r\n<a>\r\n    <b/>\r\n</a>\r\n<!--post-->\r\n");

  // A root given by hand, with no header yet, is saved with a declaration
  // so the file reloads as the same document.
  XML handMade;
  handMade.SetRootElement(new XMLelement(nullptr, "<h k=\"1\"/>", 0));
  ASSERT_TRUE(handMade.Save("hand.xml", true, 0));
  XML reloaded("hand.xml", 0);
  EXPECT_EQ(reloaded.ParseStatus(), 0);
  EXPECT_STREQ(reloaded.GetFileName(), "hand.xml");
  EXPECT_EQ(reloaded.GetRootElement()->Compare(handMade.GetRootElement()), 0);

  std::string memory = "prefix:";
  ASSERT_TRUE(fromText.SaveToMemory(&memory));
  EXPECT_EQ(memory.rfind("prefix:", 0), 0u);
  EXPECT_NE(memory.find("<a>\r\n    <b/>\r\n</a>\r\n"), std::string::npos);
  EXPECT_FALSE(fromText.SaveToMemory(nullptr));

  // Memory mode ends the start tag's line even for a one-line element.
  XML one("<?xml version=\"1.0\"?><k>v</k>", 1);
  std::string text;
  one.SaveToMemory(&text);
  EXPECT_NE(text.find("<k>\r\nv</k>\r\n"), std::string::npos);
}

TEST(XmlExport, SaveReportsWriteErrors) {
  XML doc("<?xml version=\"1.0\"?><a/>", 1);
  EXPECT_FALSE(doc.Save("/nonexistent-folder/x.xml", true, 0));
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "/dev/full is missing";
  EXPECT_FALSE(doc.Save("/dev/full", true, 0));
}

TEST(XmlExport, SaveOnCloseWritesBack) {
  xml_test::ScratchFolder folder;
  xml_test::WriteFile("doc.xml", "<?xml version=\"1.0\"?><a/>");
  {
    XML doc("doc.xml", 0);
    doc.GetRootElement()->AddVariable("k", "1");
    doc.SaveOnClose(true);
  }
  EXPECT_NE(ReadFileText("doc.xml").find("<a k=\"1\"/>"), std::string::npos);
}

class UpperTransform : public XMLTransform {
 public:
  int Encode(const char* in, int inLength, int, char* out, int outCapacity, int) override {
    int n = inLength < outCapacity ? inLength : outCapacity;
    for (int i = 0; i < n; i++) out[i] = static_cast<char>(toupper(static_cast<unsigned char>(in[i])));
    return n;
  }
  int Decode(const char* in, int inLength, int, char* out, int outCapacity, int) override {
    int n = inLength < outCapacity ? inLength : outCapacity;
    for (int i = 0; i < n; i++) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(in[i])));
    return n;
  }
};

TEST(XmlExport, TransformSeesTheWholeText) {
  xml_test::ScratchFolder folder;
  XML doc("<?xml version=\"1.0\"?><a><b/></a>", 1);
  UpperTransform upper;
  std::string big(5000, 'q');
  doc.GetRootElement()->AddVariable("long", big.c_str());  // longer than any fixed buffer guess
  std::string text;
  ASSERT_TRUE(doc.SaveToMemory(&text, true, &upper));
  EXPECT_NE(text.find("<A LONG=\"" + std::string(5000, 'Q') + "\">"), std::string::npos);

  xml_test::WriteFile("t.xml", "<?XML VERSION=\"1.0\"?><A><B/></A>");
  XML decoded("t.xml", 0, &upper);
  ASSERT_NE(decoded.GetRootElement(), nullptr);
  EXPECT_EQ(decoded.GetRootElement()->GetElementNameString(), "a");
  EXPECT_EQ(decoded.GetFileName(), nullptr);  // a transform load is not written back
}

// Loads every fixture, saves it, and has xmllint and python's xml.etree
// check the result against the original (one start of each tool for all
// files).
TEST(XmlExport, FixturesRoundTrip) {
  KLV_REQUIRE_TOOL("xmllint");
  KLV_REQUIRE_TOOL("python3");
  xml_test::ScratchFolder folder;
  const std::string fixtures = std::string(KLV_TEST_SOURCE_DIR) + "/xml_fixtures/";
  const char* names[] = {"visual_settings.xml", "latency_profile.xml", "mixed.xml", "deep.xml"};
  std::string lint = "xmllint --noout";
  std::string summaries = "python3 '" + fixtures + "etree_summary.py'";
  for (const char* name : names) {
    SCOPED_TRACE(name);
    XML doc((fixtures + name).c_str(), 0);
    ASSERT_EQ(doc.ParseStatus(), 0);
    const std::string saved = folder.File(std::string("saved-") + name);
    ASSERT_TRUE(doc.Save(saved.c_str(), true, 0));
    lint += " '" + saved + "'";
    summaries += " '" + fixtures + name + "=" + saved + ".before' '" + saved + "=" + saved + ".after'";

    // Saved output reloads to an equal tree, and saving it again is stable.
    XML again(saved.c_str(), 0);
    EXPECT_EQ(again.ParseStatus(), 0);
    EXPECT_EQ(again.GetRootElement()->Compare(doc.GetRootElement()), 0);
    std::string first, second;
    doc.SaveToMemory(&first);
    again.SaveToMemory(&second);
    EXPECT_EQ(first, second);
  }
  EXPECT_EQ(std::system(lint.c_str()), 0);
  ASSERT_EQ(std::system(summaries.c_str()), 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string saved = folder.File(std::string("saved-") + name);
    std::string before = ReadFileText(saved + ".before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, ReadFileText(saved + ".after"));
  }
}

}  // namespace
