// Fuzz target: the XML parser with everything a reply or file reaches
// after it (export, copy, lookups, value helpers, entity coding).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/xml/xml_document.h"
#include "base/xml/xml_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads zero-terminated text: a zero byte ends the input.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const char* text = input.c_str();

  XML doc(text, 1);
  std::string stored;
  std::string plain;
  doc.SaveToMemory(&stored, true);
  doc.SaveToMemory(&plain, false);
  XML reread(stored.c_str(), 1);

  if (XMLelement* root = doc.GetRootElement()) {
    XMLelement* copy = root->Duplicate(nullptr);
    if (copy->Compare(root) != 0) abort();  // a deep copy must compare equal
    delete copy;
    root->GetAllChildrenNum(static_cast<unsigned>(-1));
    XMLelement* found[4];
    root->XMLQuery("? == \"*a*\" size >= 1", found, 4, static_cast<unsigned>(-1));
    root->MemoryUsage();
    root->GetElementInSection("a\\b");
  }
  char value[16];
  doc.XMLGetValue("reply", "kbps", value, sizeof value);
  getVIntegerFromXML(doc, "reply", "kbps", true);
  getVLongintFromXML(doc, "reply", "kbps", true);
  testXML(text);

  // Without ampersands, decoding undoes encoding exactly.
  std::string encoded = XML::XMLEncodeString(text);
  std::string decoded = XML::XMLDecodeString(encoded.c_str());
  if (input.find('&') == std::string::npos && decoded != std::string(text)) abort();
  return 0;
}
