// Growth and gap closing of the XML library's owned pointer arrays.  An
// array is allocated when its first entry comes and then doubles, so that
// filling it costs linear time whatever the document's shape.
#ifndef BASE_XML_XML_ARRAY_H
#define BASE_XML_XML_ARRAY_H

#include <cstring>

namespace xml_array {

// Makes room for n more entries: when fewer are free, an empty array gets
// `first` slots and a used one doubles (or grows to fit n, if more).
// Returns the number of free slots.
template <typename T>
unsigned MakeSpace(T**& items, unsigned count, unsigned& capacity, unsigned first, unsigned n) {
  if (capacity - count >= n) return capacity - count;
  unsigned grown = capacity ? capacity * 2 : first;
  if (grown < count + n) grown = count + n;
  T** bigger = new T*[grown]();
  if (count) memcpy(bigger, items, count * sizeof(T*));
  delete[] items;
  items = bigger;
  capacity = grown;
  return capacity - count;
}

// Removes entry index (not destroying it) and moves later entries down.
template <typename T>
void CloseGap(T** items, unsigned& count, unsigned index) {
  if (index >= count) return;
  memmove(items + index, items + index + 1, (count - index - 1) * sizeof(T*));
  count--;
  items[count] = nullptr;
}

// Destroys entry index and closes the gap; returns the new count (the
// unchanged count when index is out of range).
template <typename T>
unsigned DeleteAt(T** items, unsigned& count, unsigned index) {
  if (index >= count) return count;
  delete items[index];
  CloseGap(items, count, index);
  return count;
}

// Destroys every entry in use; returns 0, the new count.
template <typename T>
unsigned DeleteAll(T** items, unsigned& count) {
  for (unsigned i = 0; i < count; i++) delete items[i];
  count = 0;
  return 0;
}

// Replaces the array by one holding just the entries in use (none at all
// when it is empty).
template <typename T>
void Compact(T**& items, unsigned count, unsigned& capacity) {
  T** exact = count ? new T*[count]() : nullptr;
  if (count) memcpy(exact, items, count * sizeof(T*));
  delete[] items;
  items = exact;
  capacity = count;
}

// 0 when both arrays hold as many entries and each compares equal to its
// counterpart (the entries' own Compare), else 1.
template <typename T>
int CompareAll(T* const* a, unsigned countA, T* const* b, unsigned countB) {
  if (countA != countB) return 1;
  for (unsigned i = 0; i < countA; i++) {
    if (a[i]->Compare(*b[i])) return 1;
  }
  return 0;
}

}  // namespace xml_array

#endif  // BASE_XML_XML_ARRAY_H
