// The whole-text hook of XML loads and saves.  Load, save and export accept
// one; no part of the system passes one.
#ifndef BASE_XML_XML_TRANSFORM_H
#define BASE_XML_XML_TRANSFORM_H

// Opaque record that load and save accept and never use.
struct XMLTransformData {};

// Whole-text hook through which a load or save can pass the document text.
class XMLTransform {
 public:
  virtual ~XMLTransform() = default;
  virtual void Reserved() {}
  // Turns inLength bytes of in into at most outCapacity bytes of out;
  // returns the output length.
  virtual int Encode(const char* in, int inLength, int zero1, char* out, int outCapacity, int zero2) = 0;
  virtual int Decode(const char* in, int inLength, int zero1, char* out, int outCapacity, int zero2) = 0;
};

#endif  // BASE_XML_XML_TRANSFORM_H
