// Value access by section path on a named file or a loaded document: with
// a null document the named file is loaded into a temporary one (and, for
// the setters, written back).  The callers hold `xml_cs`.
#ifndef BASE_XML_XML_QUERY_H
#define BASE_XML_XML_QUERY_H

#include <cstddef>

#include "base/xml/xml_document.h"

// Returns the value's length (copied only when below size) or, when the
// section or key is missing, copies the default (cut to fit) and returns
// its length.
int XMLGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                 size_t size, const char* fileName, XML* document = nullptr);
// Returns 0 when a named file was not written back.
int XMLSetString(const char* section, const char* key, const char* value, const char* fileName,
                 XML* document = nullptr);
int XMLGetInt(const char* section, const char* key, int defaultValue, const char* fileName,
              XML* document = nullptr);
float XMLGetFloat(const char* section, const char* key, float defaultValue, const char* fileName,
                  XML* document = nullptr);
int XMLSetInt(const char* section, const char* key, int value, const char* fileName, XML* document = nullptr);
int XMLSetFloat(const char* section, const char* key, float value, const char* fileName,
                XML* document = nullptr);
int XMLRenameElement(const char* section, const char* newName, const char* fileName, XML* document = nullptr);
// Decoded copies (new[]; the caller delete[]s each) of the section's
// attribute names and values, or of its child names; at most `capacity`
// stored; returns the number stored.
int XMLGetAllVariables(const char* section, char** names, char** values, size_t capacity, const char* fileName);
int XMLGetAllItems(const char* section, char** names, size_t capacity, const char* fileName);

#endif  // BASE_XML_XML_QUERY_H
