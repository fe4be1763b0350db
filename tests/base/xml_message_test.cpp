// XML message builder, value helpers and testXML.
#include <gtest/gtest.h>

#include <string>

#include "base/xml/xml_message.h"

namespace {

// The opening part that Init writes: 38 characters of declaration and 6 of body tag. The closing
// body tag is added when the text is read out, so the stored buffer has no end tag.
const std::string kStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";

// In the V form, a block stays an open start tag and each added tag becomes one of its attributes.
// Closing the block writes the " />" that ends it.
TEST(XmlMessage, BandwidthRequestIsByteExact) {
  CXMLString request;
  request.Init();
  request.AddVXMLBlock("data");
  request.AddVXMLTag("command", "getBitrate");
  request.CloseVXMLBlock();
  EXPECT_EQ(request.toString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getBitrate\" /></body>");
  EXPECT_EQ(kStart.size(), 44u);
}

TEST(XmlMessage, ElementFormResetsAndHttp) {
  CXMLString m;
  m.Init();
  m.AddXMLBlock("list");
  m.AddXMLTag("n", 5);
  m.CloseXMLBlock();
  EXPECT_EQ(m.toString(), kStart + "<list><n>5</n></list></body>");
  // This variant returns the same text and then resets the builder to its opening part, which the
  // next call shows; toString leaves the content in place.
  EXPECT_EQ(m.toStringI(), kStart + "<list><n>5</n></list></body>");
  EXPECT_EQ(m.toStringI(), kStart + "</body>");

  // The length covers the body alone: 44 characters of opening plus 7 for the closing tag make 51.
  EXPECT_EQ(m.toHTTP(), "HTTP/1.1 200 OK\r\nContent-Length: 51\r\nContent-Type: text/xml\r\n\r\n" + kStart + "</body>");
  EXPECT_EQ(m.toHTTPReq("enc.example", "status.php"),
            "POST /ls/status.php HTTP/1.1\r\nHost: enc.example\r\nContent-Length: 51\r\nContent-Type: text/xml\r\n\r\n" +
                kStart + "</body>");
  EXPECT_NE(m.toHTTPReq(nullptr, nullptr).find("Host: 127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(m.toHTTPReq(nullptr, nullptr).find(std::string("/ls/") + kXMLDefaultRequestScript), std::string::npos);
  // A line break in the host or script name would end the header line early, so the builder
  // returns an empty string instead of a request.
  EXPECT_EQ(m.toHTTPReq("evil\r\nX-Injected: 1", "s"), "");
  EXPECT_EQ(m.toHTTPReq("h", "s\n"), "");

  getErrorXML(m, 3, "bad");
  EXPECT_EQ(m.toString(), kStart + "<error code=\"3\" str=\"bad\" /></body>");
}

TEST(XmlMessage, ValuesAreEscaped) {
  CXMLString m;
  m.Init();
  m.AddVXMLBlock("login");
  m.AddVXMLTag("user", "a\"b<c&d");
  m.CloseVXMLBlock();
  m.AddXMLTag("note", "x<y");
  std::string text = m.toString();
  EXPECT_EQ(text, kStart + "<login user=\"a&quot;b&lt;c&amp;d\" /><note>x&lt;y</note></body>");
  XML parsed(text.c_str(), 1);
  EXPECT_EQ(parsed.ParseStatus(), 0);
  // The last argument chooses the form: false returns the decoded value, true the text as stored.
  EXPECT_EQ(getVStringFromXML(parsed, "login", "user", false), "a\"b<c&d");
  EXPECT_EQ(getNoDecodedValue("a<b & c"), "a&lt;b &amp; c");
}

TEST(XmlMessage, ReplyParsing) {
  const char* reply = "<?xml version=\"1.0\"?><body><reply kbps=\"2500\" /></body>";
  EXPECT_EQ(testXML(reply), 1);
  XML doc(reply, 1);
  EXPECT_EQ(doc.ParseStatus(), 0);
  EXPECT_EQ(getVIntegerFromXML(doc, "reply", "kbps", true), 2500);
  EXPECT_EQ(getVIntegerFromXML(doc, "reply", "missing", true), 0);
  EXPECT_EQ(getVIntegerFromXML(doc, "nothing", "kbps", true), 0);

  // Values outside the int range clamp to its limits, and reading stops at the first character
  // that is not a digit. The minimum is written as a subtraction because 2147483648 does not fit
  // an int literal.
  const struct {
    const char* value;
    int expected;
  } numbers[] = {{"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"12abc", 12}, {"abc", 0}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.value);
    std::string text = std::string("<?xml version=\"1.0\"?><body><reply kbps=\"") + n.value + "\"/></body>";
    XML d(text.c_str(), 1);
    EXPECT_EQ(getVIntegerFromXML(d, "reply", "kbps", true), n.expected);
  }
  // At 1023 digits the value is no longer clamped like the 11-digit one: both readers return 0.
  std::string huge = "<?xml version=\"1.0\"?><body><reply kbps=\"" + std::string(1023, '1') + "\"/></body>";
  XML h(huge.c_str(), 1);
  EXPECT_EQ(getVIntegerFromXML(h, "reply", "kbps", true), 0);
  EXPECT_EQ(getVLongintFromXML(h, "reply", "kbps", true), 0);
}

TEST(XmlMessage, TestXmlNeverReadsPastAShortText) {
  EXPECT_EQ(testXML("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), 1);
  // The check needs only the beginning of the declaration up to the major version digit, so a text
  // cut off there still passes.
  EXPECT_EQ(testXML("<?xml version=\"1"), 1);
  EXPECT_EQ(testXML("<?xml version=\"2.0\"?>"), 0);
  EXPECT_EQ(testXML(nullptr), 0);
  // A short text on the heap: AddressSanitizer reports any read past it.
  for (const char* s : {"", "<", "<?xml", "<?xml version=\""}) {
    std::string copy(s);
    // The block has exactly the text's size plus the terminator. The string's own buffer may hold
    // spare bytes that would hide a read past the end.
    char* exact = new char[copy.size() + 1];
    memcpy(exact, copy.c_str(), copy.size() + 1);
    EXPECT_EQ(testXML(exact), 0);
    delete[] exact;
  }
}

TEST(XmlMessage, ValueHelpers) {
  XML doc("<?xml version=\"1.0\"?><r><s><i k=\"1\"/><i k=\"2\"/></s><name>tex&amp;t</name>"
          "<v big=\"-12\" odd=\"1a\"/></r>",
          1);
  EXPECT_EQ(getStringFromXML(doc, "name"), "tex&amp;t");
  // Looking up a missing name adds an empty element to the document, so this getter is not
  // read-only.
  EXPECT_EQ(getStringFromXML(doc, std::string("fresh")), "");
  EXPECT_NE(doc.GetRootElement()->FindElementZ("fresh"), nullptr);  // created when missing
  EXPECT_EQ(getIntegerFromXML(doc, "name"), 0);
  EXPECT_EQ(getCountFromXML(doc, "s"), 2);
  EXPECT_EQ(getCountFromXML(doc, "absent"), 0);
  EXPECT_EQ(getVLongintFromXML(doc, "v", "big", true), -12);
  // Letters are not rejected here: '1' gives 10 after the shift, and 'a' adds its distance from
  // '0', 49, for a total of 59.
  EXPECT_EQ(getVLongintFromXML(doc, "v", "odd", true), 59);
  // The index counts the children of the named element from zero. One outside the range gives an
  // empty string or 0.
  EXPECT_EQ(getVStringFromXML(doc, 1, "s", "k", true), "2");
  EXPECT_EQ(getVIntegerFromXML(doc, 1, "s", "k", true), 2);
  EXPECT_EQ(getVStringFromXML(doc, 2, "s", "k", true), "");
  EXPECT_EQ(getVIntegerFromXML(doc, -1, "s", "k", true), 0);

  // Index 2 equals the current child count, so a third child named "item" is appended before its
  // attribute is set. At an existing index the attribute is overwritten, as the call with 0 shows.
  setVStringToXML(doc, 2, "s", "item", "k", "v", false);
  XMLelement* s = doc.GetRootElement()->FindElementZ("s");
  ASSERT_EQ(s->GetChildrenNum(), 3u);
  EXPECT_EQ(s->GetChildren()[2]->GetElementNameString(), "item");
  EXPECT_EQ(getVStringFromXML(doc, 2, "s", "k", false), "v");
  setVIntegerToXML(doc, 0, "s", "item", "k", 7, false);
  EXPECT_EQ(getVIntegerFromXML(doc, 0, "s", "k", true), 7);
  // The value is encoded on writing, and reading it with true returns that stored form without
  // decoding.
  setVStringToXML(doc, "t", "k", "a&b", false);
  EXPECT_EQ(getVStringFromXML(doc, "t", "k", true), "a&amp;b");
  setVIntegerToXML(doc, "t", "n", -5, true);
  EXPECT_EQ(getVIntegerFromXML(doc, "t", "n", true), -5);
}

}  // namespace
