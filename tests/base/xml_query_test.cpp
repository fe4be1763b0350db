// Lookups, value access, file-level getters and setters, and the query
// language of the XML library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/xml/xml_document.h"
#include "base/xml/xml_query.h"
#include "xml_test_util.h"

namespace {

// Exercises the XML library from the caller's side: finding or creating nodes, reading and writing
// values by section, pattern queries, and settings kept in files. A section is a
// backslash-separated path below the root, and an empty one means the root itself. Tests that pass
// a document work in memory; the file tests write into a scratch folder, change the file through
// the setters and read it back, so their steps depend on order. The name helper keeps the array's
// order and trusts the count it gets, which must not exceed the array even when a lookup reports
// more matches.
std::vector<std::string> Names(XMLelement** array, unsigned n) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < n; i++) names.push_back(array[i]->GetElementNameString());
  return names;
}

using NameList = std::vector<std::string>;

TEST(XmlQuery, FindVariableZCreatesOnce) {
  XMLelement e(nullptr, "e", 0);
  // A null default creates the variable with an empty value. Asking again returns the same object,
  // so the count stays at 1.
  XMLVariable* start = e.FindVariableZ("start", true, nullptr);
  ASSERT_NE(start, nullptr);
  EXPECT_STREQ(start->StoredValue(), "");
  EXPECT_EQ(e.FindVariableZ("start", true, nullptr), start);
  EXPECT_EQ(e.GetVariableNum(), 1u);
  EXPECT_EQ(e.FindVariableZ("end"), nullptr);
  EXPECT_EQ(e.FindVariable(start), 0);
  // For an element the default is markup: the new child is parsed from it and has its attribute at
  // once.
  XMLelement* child = e.FindElementZ("kid", true, "<kid a=\"1\"/>");
  EXPECT_EQ(child->FindVariableZ("a")->GetValueString(), "1");
  EXPECT_EQ(e.FindElementZ("kid"), child);
  EXPECT_EQ(e.FindElementZ(child), child);
}

TEST(XmlQuery, GetStringAndValueOnALoadedDocument) {
  XML doc("<?xml version=\"1.0\"?><oneclick><latency_1 start=\"1000\" end=\"x&amp;y\"/></oneclick>", 1);
  char buffer[100] = "";
  // Missing section: the default and its length.
  EXPECT_EQ(XMLGetString("latency_2", "start", "-1", buffer, 100, "", &doc), 2);
  EXPECT_STREQ(buffer, "-1");
  EXPECT_EQ(XMLGetString("latency_1", "start", "-1", buffer, 100, "", &doc), 4);
  EXPECT_STREQ(buffer, "1000");
  EXPECT_EQ(XMLGetString("latency_1", "end", "", buffer, 100, "", &doc), 3);
  EXPECT_STREQ(buffer, "x&y");
  // A value needs its length + 1 bytes: size 4 is not enough for "1000".
  char small[8] = "keep";
  // A buffer that is too small is left untouched, yet the result is still 4. Callers must compare
  // the result with their buffer size before they use the text.
  EXPECT_EQ(doc.XMLGetValue("latency_1", "start", small, 3), 4);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(doc.XMLGetValue("latency_1", "start", small, 4), 4);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(doc.XMLGetValue("latency_1", "start", small, 5), 4);
  EXPECT_STREQ(small, "1000");
  EXPECT_EQ(doc.XMLGetValue("latency_1", "nothing", small, 5), -1);
  EXPECT_EQ(doc.XMLGetValue("", "nothing", small, 5), -1);
  // The default is cut to the buffer.
  char two[3];
  // Unlike a stored value, a default that does not fit is cut: two characters and the terminator,
  // with the full length of 12 returned.
  EXPECT_EQ(XMLGetString("none", "k", "long default", two, sizeof two, "", &doc), 12);
  EXPECT_STREQ(two, "lo");
}

TEST(XmlQuery, SetValueCreatesAndRemoves) {
  XML doc("", 1);
  // Both missing levels are created, first a and then b inside it, and the value is stored with
  // its entities coded.
  EXPECT_EQ(doc.XMLSetValue("a\\b", "k", "x&y"), 1);
  XMLelement* b = doc.GetRootElement()->GetElementInSection("a\\b");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->FindVariableZ("k")->StoredValue(), "x&amp;y");
  EXPECT_EQ(b->GetParent()->GetElementNameString(), "a");
  doc.XMLSetValue("a", "k", "1");
  // A null value removes just the variable. With a null name as well, as below, the last element
  // of the path goes and its parent a stays.
  doc.XMLSetValue("a", "k", nullptr);
  EXPECT_EQ(doc.GetRootElement()->GetElementInSection("a")->FindVariableZ("k"), nullptr);
  doc.XMLSetValue("a\\b", nullptr, nullptr);
  EXPECT_EQ(doc.GetRootElement()->GetElementInSection("a\\b"), nullptr);
  EXPECT_NE(doc.GetRootElement()->GetElementInSection("a"), nullptr);
  // The root cannot be removed this way, and the result 0 says so.
  EXPECT_EQ(doc.XMLSetValue("", nullptr, nullptr), 0);
  doc.XMLSetValue("", "top", "1");
  EXPECT_NE(doc.GetRootElement()->FindVariableZ("top"), nullptr);
  EXPECT_EQ(doc.GetRootElement()->GetElementInSection(""), doc.GetRootElement());
}

TEST(XmlQuery, FullNamesAndDescendants) {
  XML doc("<?xml version=\"1.0\"?><r><A><A1/></A><B/><b><c/></b></r>", 1);
  XMLelement* root = doc.GetRootElement();
  XMLelement* c = root->GetElementInSection("b\\c");
  ASSERT_NE(c, nullptr);
  // The full name leaves out the root. For the root itself nothing remains, so the result is 0 and
  // the buffer keeps its earlier text.
  EXPECT_EQ(c->GetElementFullNameString(), "b\\c");
  char buffer[16] = "untouched";
  EXPECT_EQ(c->GetElementFullName(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "b\\c");
  EXPECT_EQ(root->GetElementFullName(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "b\\c");

  XMLelement* all[8];
  unsigned n = root->GetAllChildren(all, 8, static_cast<unsigned>(-1));
  // Descendants come before their parent: A1 before A, and c before b. The -1 cast to unsigned
  // lifts the depth limit; a limit of 0 finds nothing and 1 gives the direct children.
  EXPECT_EQ(Names(all, n), (NameList{"A1", "A", "B", "c", "b"}));
  EXPECT_EQ(root->GetAllChildrenNum(0), 0u);
  EXPECT_EQ(root->GetAllChildrenNum(1), root->GetChildrenNum());
  // A small array gets what fits; the result still counts every one.
  XMLelement* two[2];
  EXPECT_EQ(root->GetAllChildren(two, 2, static_cast<unsigned>(-1)), 5u);
  EXPECT_EQ(Names(two, 2), (NameList{"A1", "A"}));
}

TEST(XmlQuery, QueryTable) {
  XML doc(
      "<?xml version=\"1.0\"?><r><item1 size=\"12\" kind=\"a b\"/><Item2 size=\"10\" kind=\"a c\"/>"
      "<other size=\"9\" kind=\"a b\">first<x/>second</other></r>",
      1);
  // A question mark tests the element name, ignoring case here, ~1 the second text run and ! the
  // full name. Clauses combine: size >= 10 drops "other" with 9, then kind drops Item2. Sizes
  // compare as numbers, since 9 < 10 holds. A bare "size" is an incomplete clause and filters
  // nothing, so even x, which has no attributes, is found. The pattern "*" also accepts x, though
  // it has no kind.
  const struct {
    const char* query;
    NameList expected;
  } cases[] = {
      {"? == \"ite*\"", {"item1", "Item2"}},
      {"size >= 10 kind == \"a b\"", {"item1"}},
      {"size >= x", {}},
      {"size", {"item1", "Item2", "x", "other"}},
      {"size != 10", {"item1", "other"}},
      {"kind != \"*\"", {}},
      {"kind == \"*\"", {"item1", "Item2", "x", "other"}},
      {"~1 == \"sec*\"", {"other"}},
      {"! == \"other\\x\"", {"x"}},
      {"size < 10 size", {"other"}},  // the incomplete second clause is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    XMLelement* found[8];
    unsigned n = doc.XMLQuery("", c.query, found, 8, static_cast<unsigned>(-1));
    EXPECT_EQ(Names(found, n), c.expected);
  }
  // With no array and a capacity of 0 the call only counts; a section that does not exist counts
  // as 0.
  EXPECT_EQ(doc.XMLQuery("missing", "size", nullptr, 0, 1), 0u);
}

TEST(XmlQuery, MatchTable) {
  // Result 1 is a match, 0 a mismatch and -1 means the text ended before the pattern was met, as
  // for "ab" against "abc". Since -1 counts as true in a condition, compare with 1 or use
  // VMatching, which gives a plain bool.
  const struct {
    const char* text;
    const char* pattern;
    bool caseSensitive;
    int result;
  } cases[] = {
      {"abc", "a*", true, 1},    {"ab", "abc", true, -1},  {"abd", "abc", true, 0},
      {"ABC", "a?c", false, 1},  {"ABC", "a?c", true, 0},  {"abc", "*c", true, 1},
      {"abc", "*d", true, -1},   {"", "", true, 1},        {"abc", "a*b*c", true, 1},
      {"abcd", "abc", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(XML::DoMatch(c.text, c.pattern, c.caseSensitive), c.result);
  }
  EXPECT_TRUE(XML::VMatching("anything", "*", true));
  EXPECT_FALSE(XML::VMatching("ab", "abc", true));
  // Many stars against a long text end quickly.
  std::string text(5000, 'a');
  // The text has no b, so this can only fail. A matcher that retried each way of sharing 5000
  // letters among the stars would practically never finish.
  EXPECT_EQ(XML::DoMatch(text.c_str(), "*a*a*a*a*a*a*a*a*b", true), -1);
  EXPECT_TRUE(XML::TestMatch("5", "<", "6"));
  EXPECT_FALSE(XML::TestMatch("99999999999999999999", "<", "0"));  // clamped, no overflow
  EXPECT_TRUE(XML::TestMatch("0", "==", "0"));
  EXPECT_TRUE(XML::TestMatch("1", "~~", "2"));  // unknown operators pass
}

TEST(XmlQuery, FileLevelGettersAndSetters) {
  xml_test::ScratchFolder folder;
  xml_test::WriteFile("p.xml", "<?xml version=\"1.0\"?><cfg><net port=\"2059\" rate=\"1.25\"/></cfg>");
  EXPECT_EQ(XMLGetInt("net", "port", 7, "p.xml"), 2059);
  EXPECT_EQ(XMLGetInt("net", "none", -1, "p.xml"), -1);
  EXPECT_FLOAT_EQ(XMLGetFloat("net", "rate", 0.0f, "p.xml"), 1.25f);
  // The number is written as unsigned, so -1 appears in the file as 4294967295 (2^32 - 1), and
  // reading turns it back into -1.
  EXPECT_EQ(XMLSetInt("net", "port", -1, "p.xml"), 1);
  EXPECT_EQ(XMLGetInt("net", "port", 7, "p.xml"), -1);
  EXPECT_NE(ReadFileText("p.xml").find("port=\"4294967295\""), std::string::npos);
  EXPECT_EQ(XMLSetString("new\\deep", "k", "a<b", "p.xml"), 1);
  char buffer[32];
  EXPECT_EQ(XMLGetString("new\\deep", "k", "", buffer, sizeof buffer, "p.xml"), 3);
  EXPECT_STREQ(buffer, "a<b");
  EXPECT_EQ(XMLSetFloat("net", "rate", 2.5f, "p.xml"), 1);
  EXPECT_FLOAT_EQ(XMLGetFloat("net", "rate", 0.0f, "p.xml"), 2.5f);

  EXPECT_EQ(XMLRenameElement("net", "link", "p.xml"), 1);
  // The default is 7, so getting -1 shows that the attribute moved along with the renamed element.
  EXPECT_EQ(XMLGetInt("link", "port", 7, "p.xml"), -1);
  EXPECT_EQ(XMLRenameElement("absent", "x", "p.xml"), 0);

  char* names[4];
  char* values[4];
  // The call allocates each name and value with new[], and the caller must delete[] them. Only the
  // entries counted in the result are set, hence the assertion before they are read.
  ASSERT_EQ(XMLGetAllVariables("link", names, values, 4, "p.xml"), 2);
  EXPECT_STREQ(names[0], "port");
  // The attributes keep their order in the file, and the float set above was written with six
  // decimals.
  EXPECT_STREQ(values[1], "2.500000");
  for (int i = 0; i < 2; i++) {
    delete[] names[i];
    delete[] values[i];
  }
  ASSERT_EQ(XMLGetAllVariables("link", names, values, 1, "p.xml"), 1);  // capacity respected
  delete[] names[0];
  delete[] values[0];
  // An empty section lists the root's direct children, so "deep" inside "new" is not among them.
  ASSERT_EQ(XMLGetAllItems("", names, 4, "p.xml"), 2);
  EXPECT_STREQ(names[0], "link");
  EXPECT_STREQ(names[1], "new");
  delete[] names[0];
  delete[] names[1];

  // A file without a declaration is not written back, and says so.
  xml_test::WriteFile("bare.xml", "<cfg/>");
  EXPECT_EQ(XMLSetString("a", "k", "v", "bare.xml"), 0);
  EXPECT_EQ(ReadFileText("bare.xml"), "<cfg/>");
  // Nor is a file that did not parse whole (the unread rest would be lost).
  xml_test::WriteFile("cut.xml", "<?xml version=\"1.0\"?><cfg><a></cfg>");
  // Loading gives status 2 here because </cfg> closes <a> and leaves <cfg> open. The setter and
  // the rename both answer 0.
  EXPECT_EQ(XMLSetString("a", "k", "v", "cut.xml"), 0);
  EXPECT_EQ(XMLRenameElement("", "x", "cut.xml"), 0);
  // Nor a file too large to load: it loads as no file would (status 2, no
  // name), and a write attempt leaves all its settings as they were.
  std::string big = "<?xml version=\"1.0\"?><cfg><a k=\"keep\"/>";
  while (big.size() < (5u << 20)) big += "<pad v=\"0123456789abcdef0123456789abcdef\"/>";
  // Closes the root so that the text is well formed and its size, just over 5 MiB, is the one
  // reason for the refusal.
  big += "</cfg>";
  xml_test::WriteFile("big.xml", big);
  XML bigLoad("big.xml", 0);
  EXPECT_EQ(bigLoad.ParseStatus(), 2);
  EXPECT_EQ(bigLoad.GetFileName(), nullptr);
  EXPECT_EQ(XMLSetString("a", "k", "v", "big.xml"), 0);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of several megabytes on a
  // failure.
  EXPECT_TRUE(ReadFileText("big.xml") == big) << "the oversized file was written over";
  // A folder that cannot be written.
  EXPECT_EQ(XMLSetString("a", "k", "v", "/nonexistent-folder/x.xml"), 0);
  // With a document nothing is written.
  XML doc("<?xml version=\"1.0\"?><r/>", 1);
  // When a document is passed the file name is not needed and may be null.
  EXPECT_EQ(XMLSetString("s", "k", "v", nullptr, &doc), 1);
  // The key exists but holds "v", which is no number, so the result is 0 and not the default 3.
  // The default serves only for a missing key.
  EXPECT_EQ(XMLGetInt("s", "k", 3, nullptr, &doc), 0);
}

}  // namespace
