// XML editing and maintenance: adding from text, inserting, moving and
// removing items, borrowing children, unloading subtrees to side files,
// copying, merging, comparing, sorting, memory measure and compaction.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/xml/xml_array.h"
#include "base/xml/xml_document.h"

namespace {

// The record array grows from 0 to 4 and then doubles to 8, 16 and so on.
constexpr int kBorrowedFirst = 4;

// Children unloaded to side files in the whole process; while there are
// none, the walks that keep side-file names valid are skipped.  Changed by
// any thread that unloads or reloads (the documents themselves are guarded
// by their users' xml_cs); atomic, no lock.
std::atomic<int> g_unloadedChildren{0};

// A file counts as existing when it can be opened for reading.
bool FileExists(const std::string& name) {
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

}  // namespace

// ---- adding from text ----

void XMLelement::AddElement(const char* startTag) { AddElement(new XMLelement(this, startTag, 0)); }

void XMLelement::AddVariable(const char* name, const char* value) { AddVariable(new XMLVariable(name, value, false)); }

unsigned XMLelement::AddContent(const char* text, int position) {
  return AddContent(new XMLcontent(this, position, text, false), position);
}

// Stores the text as given, while AddContent encodes it first; use this one for text that already
// holds entity references.
unsigned XMLelement::AddContentNoDecode(const char* text, int position) {
  return AddContent(new XMLcontent(this, position, text, true), position);
}

unsigned XMLelement::AddComment(const char* text, int position) {
  return AddComment(new XMLComment(this, position, text), position);
}

unsigned XMLelement::AddCData(const char* text, int position) {
  return AddCData(new XMLCData(this, position, text), position);
}

// ---- side-file names stay valid ----

// Side files are named after tree positions, so before children move the
// unloaded ones among them (and below them) are brought back.
void XMLelement::ReloadDeep() {
  if (g_unloadedChildren.load() == 0) return;
  // The direct children come first, because the walk below cannot descend into a slot that is
  // still null.
  ReloadAllElements();
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i]) children_[i]->ReloadDeep();
  }
}

// Covers the children from index on, the ones whose position is about to change. Their descendants
// are reloaded as well, since a side file's name holds the positions of all its ancestors below
// the root.
void XMLelement::ReloadFrom(unsigned index) {
  if (g_unloadedChildren.load() == 0) return;
  for (unsigned i = index; i < childCount_; i++) {
    if (!children_[i]) ReloadElement(i);
    if (children_[i]) children_[i]->ReloadDeep();
  }
}

// ---- inserting and moving ----

unsigned XMLelement::InsertElement(unsigned index, XMLelement* child) {
  // Any index past the end appends, and the result is then the new count instead of the position:
  // with 3 children, index 7 returns 4.
  if (index >= childCount_) return AddElement(child);
  // Must run before the array shifts, as the side files can only be found under the old positions.
  ReloadFrom(index);
  SpaceForElement(1);
  // Inserting X at 1 into A, B, C moves B and C up by one and gives A, X, B, C.
  memmove(children_ + index + 1, children_ + index, (childCount_ - index) * sizeof(XMLelement*));
  children_[index] = child;
  childCount_++;
  if (child) child->parent_ = this;
  return index;
}

unsigned XMLelement::MoveElement(unsigned from, unsigned to) {
  // The count is never a valid index, so returning it tells the caller that nothing moved.
  if (from >= childCount_ || to >= childCount_) return childCount_;
  // Slots below the smaller index keep their place, so their side files stay valid.
  ReloadFrom(from < to ? from : to);
  XMLelement* moved = children_[from];
  // Moving 0 to 2 in A, B, C, D first leaves B, C, D with count 3; then D shifts up and A lands at
  // 2, giving B, C, A, D. The closed gap leaves the room needed, so no space has to be made.
  xml_array::CloseGap(children_, childCount_, from);
  memmove(children_ + to + 1, children_ + to, (childCount_ - to) * sizeof(XMLelement*));
  children_[to] = moved;
  childCount_++;
  return to;
}

// ---- removing ----

int XMLelement::BorrowedRecordFor(const XMLelement* child) const {
  // Retired records stay in the array until ReleaseBorrowedElements empties it, so the active mark
  // has to be tested too.
  for (int i = 0; i < borrowedCount_; i++) {
    if (borrowed_[i].active && borrowed_[i].element == child) return i;
  }
  return -1;
}

bool XMLelement::IsBorrowed(const XMLelement* child) const { return child && BorrowedRecordFor(child) >= 0; }

void XMLelement::DestroyChild(unsigned index) {
  XMLelement* child = children_[index];
  if (!child) {
    // A null slot stands for an unloaded child, whose side file goes with it. The process-wide
    // counter drops only when a file was really removed, so a slot without a file does not upset
    // it.
    if (DeleteUnloadedElementFile(index) == 0) g_unloadedChildren--;
    return;
  }
  int record = BorrowedRecordFor(child);
  if (record >= 0) {
    // A borrowed child belongs to someone else, so only its record is retired.
    borrowed_[record].active = 0;
  } else {
    delete child;
  }
}

void XMLelement::RemoveChildAt(unsigned index) {
  // The later children each move down by one, so they are reloaded while their side files still
  // match their positions.
  ReloadFrom(index + 1);
  xml_array::CloseGap(children_, childCount_, index);
}

unsigned XMLelement::RemoveElement(unsigned index) {
  if (index >= childCount_) return childCount_;
  // The child must still be in its slot while it is destroyed: its destructor removes the side
  // files of its own unloaded children, and their names depend on the child's position in this
  // array.
  DestroyChild(index);
  // RemoveChildAt may reload later children before it closes the gap, and the slot must not hold a
  // deleted pointer meanwhile.
  children_[index] = nullptr;
  RemoveChildAt(index);
  return childCount_;
}

unsigned XMLelement::RemoveElementAndKeep(unsigned index, XMLelement** out) {
  // Cleared first, so that the caller sees null on each early return.
  if (out) *out = nullptr;
  if (index >= childCount_) return childCount_;
  // An unloaded child is brought back first, so that the caller gets a real element.
  ReloadElement(index);
  XMLelement* child = children_[index];
  if (!child) return childCount_;  // its side file is gone: nothing to hand over
  int record = BorrowedRecordFor(child);
  if (record >= 0) borrowed_[record].active = 0;
  RemoveChildAt(index);
  if (out) {
    *out = child;
  } else {
    delete child;
  }
  return childCount_;
}

unsigned XMLelement::RemoveVariable(unsigned index) { return xml_array::DeleteAt(variables_, variableCount_, index); }

unsigned XMLelement::RemoveVariableAndKeep(unsigned index, XMLVariable** out) {
  if (out) *out = nullptr;
  if (index >= variableCount_) return variableCount_;
  XMLVariable* v = variables_[index];
  xml_array::CloseGap(variables_, variableCount_, index);
  // The variable outlives its place here, so it must not go on pointing to this element.
  v->SetOwnerElement(nullptr);
  if (out) {
    *out = v;
  } else {
    delete v;
  }
  return variableCount_;
}

unsigned XMLelement::RemoveComment(unsigned index) { return xml_array::DeleteAt(comments_, commentCount_, index); }

unsigned XMLelement::RemoveCData(unsigned index) { return xml_array::DeleteAt(cdatas_, cdataCount_, index); }

unsigned XMLelement::RemoveContent(unsigned index) { return xml_array::DeleteAt(contents_, contentCount_, index); }

unsigned XMLelement::RemoveAllElements() {
  // The slots are emptied but not closed up. The other children thus keep their positions, and
  // their side files can be deleted by name without reloading them. The array and its capacity
  // stay for reuse.
  for (unsigned i = childCount_; i-- > 0;) {
    DestroyChild(i);
    children_[i] = nullptr;
  }
  childCount_ = 0;
  return 0;
}

unsigned XMLelement::RemoveAllVariables() { return xml_array::DeleteAll(variables_, variableCount_); }

unsigned XMLelement::RemoveAllComments() { return xml_array::DeleteAll(comments_, commentCount_); }

unsigned XMLelement::RemoveAllContents() { return xml_array::DeleteAll(contents_, contentCount_); }

unsigned XMLelement::RemoveAllCDatas() { return xml_array::DeleteAll(cdatas_, cdataCount_); }

// ---- borrowing ----

unsigned XMLelement::BorrowElement(XMLelement* child, unsigned index) {
  if (!child) return childCount_;
  if (borrowedCount_ >= borrowedCapacity_) {
    int grown = borrowedCapacity_ ? borrowedCapacity_ * 2 : kBorrowedFirst;
    // The parentheses zero the new records, so unused ones are inactive. The records are plain
    // data, so memcpy can move them.
    auto* bigger = new BorrowedElementRecord[grown]();
    if (borrowedCount_) memcpy(bigger, borrowed_, borrowedCount_ * sizeof(BorrowedElementRecord));
    delete[] borrowed_;
    borrowed_ = bigger;
    borrowedCapacity_ = grown;
  }
  borrowed_[borrowedCount_] = BorrowedElementRecord{1, {0, 0, 0}, child};
  borrowedCount_++;
  // Inserted like InsertElement, but the child keeps its own parent.
  XMLelement* parent = child->parent_;
  unsigned result = InsertElement(index, child);
  // InsertElement has just made this element the parent. Putting the old one back keeps the
  // child's depth and path those of its real owner.
  child->parent_ = parent;
  return result;
}

int XMLelement::ReleaseBorrowedElements() {
  int taken = 0;
  for (int r = 0; r < borrowedCount_; r++) {
    // A retired record means that its child has already been taken out of the array.
    if (!borrowed_[r].active) continue;
    // Goes from the end, since RemoveChildAt shifts the later slots down. A child borrowed twice
    // loses both slots under its first record, which adds 2 to taken; the second record then finds
    // nothing.
    for (unsigned i = childCount_; i-- > 0;) {
      if (children_[i] == borrowed_[r].element) {
        RemoveChildAt(i);
        taken++;
      }
    }
    borrowed_[r].active = 0;
  }
  borrowedCount_ = 0;
  return taken;
}

// ---- unloading ----

std::string XMLelement::GetElementUniqueString() const {
  if (!parent_) return std::string();
  char index[16];
  // The recursion puts the ancestors in front: child 1 of the root's child 2 gets "2-1-". The root
  // itself gives an empty string.
  snprintf(index, sizeof index, "%i-", parent_->FindElement(this));
  return parent_->GetElementUniqueString() + index;
}

std::string XMLelement::GetSideFileName(unsigned index) const {
  std::string name = GetElementUniqueString();
  // The path and the index end up joined by a single dash: slot 0 of the element "2-1-" gives
  // "2-1-0.xml", and slot 3 of the root gives "3.xml".
  if (!name.empty() && name.back() == '-') name.pop_back();
  if (!name.empty()) name += '-';
  name += std::to_string(index);
  return name + ".xml";
}

int XMLelement::UnloadElement(unsigned index) {
  if (index >= childCount_) return 0;
  XMLelement* child = children_[index];
  // Already unloaded counts as success.
  if (!child) return 1;
  // Someone else owns a borrowed child: it must not be destroyed here.
  if (IsBorrowed(child)) return 0;
  // Everything below must be in memory to be written out. A descendant left unloaded would also
  // lose its side file when the child is deleted further down.
  child->ReloadDeep();
  std::string name = GetSideFileName(index);
  // Names hold only tree positions, so another document can have produced the same one; a file
  // already there is left alone and the child stays loaded.
  if (FileExists(name)) return 0;
  FILE* file = fopen(name.c_str(), "wb");
  if (!file) return 0;
  // A declaration line makes the side file load whole, however small.
  XMLOutput out = XMLOutput::ToFile(file);
  out.Write(std::string(kXMLDefaultDeclaration) + "\r\n");
  printc(out, child, 0, true, true);
  bool ok = !out.Failed();
  // Buffered data may reach the disk only at the close, so a failure there counts as a failed
  // write.
  if (fclose(file) != 0) ok = false;
  if (!ok) {
    PrintLogEcho("XML: writing side file %s failed\n", name.c_str());
    // A partial file would later be taken for the child, so it is removed; the child itself is
    // still in memory.
    remove(name.c_str());
    return 0;
  }
  // Only now, with the file complete and closed, may the copy in memory go.
  delete child;
  children_[index] = nullptr;
  g_unloadedChildren++;
  return 1;
}

int XMLelement::ReloadElement(unsigned index) {
  if (index >= childCount_) return 0;
  if (children_[index]) return 1;
  std::string name = GetSideFileName(index);
  if (!FileExists(name)) return 0;
  XML side(name.c_str(), 0);
  // On failure the slot stays null and the file stays on disk, so a later call can try again.
  if (side.ParseStatus() == 2 || !side.GetRootElement()) return 0;
  // The root is taken out of the local document, whose destructor would otherwise delete it.
  XMLelement* child = side.RemoveRootElementAndKeep();
  children_[index] = child;
  child->parent_ = this;
  // Removed only after the child is back in the tree. The local document has save-on-close off, so
  // its destructor does not write the file again.
  remove(name.c_str());
  g_unloadedChildren--;
  return 1;
}

int XMLelement::ReloadAllElements() {
  if (g_unloadedChildren.load() == 0) return 0;
  for (unsigned i = 0; i < childCount_; i++) {
    if (!children_[i]) ReloadElement(i);
  }
  return 0;
}

// Passes on the result of remove, where 0 means success; DestroyChild relies on that.
int XMLelement::DeleteUnloadedElementFile(unsigned index) { return remove(GetSideFileName(index).c_str()); }

// ---- copying and merging ----

XMLelement* XMLelement::Duplicate(XMLelement* newParent) {
  // Unloaded children have to be in memory to be copied; deeper levels do the same in their own
  // Duplicate call. This is why the method is not const.
  ReloadAllElements();
  // The stored name is copied as it is: decoding and rereading it as a
  // start tag would lose characters such as "<".
  XMLelement* copy = new XMLelement(newParent, name_.c_str(), 1);
  copy->type_ = 0;
  for (unsigned i = 0; i < variableCount_; i++) copy->AddVariable(variables_[i]->Duplicate());
  for (unsigned i = 0; i < contentCount_; i++) {
    // Duplicate still gives the old parent; AddContent replaces it with the copy and keeps the
    // position.
    copy->AddContent(contents_[i]->Duplicate(), contents_[i]->GetEP());
  }
  for (unsigned i = 0; i < commentCount_; i++) {
    copy->AddComment(comments_[i]->Duplicate(), comments_[i]->GetEP());
  }
  for (unsigned i = 0; i < cdataCount_; i++) copy->AddCData(cdatas_[i]->Duplicate(), cdatas_[i]->GetEP());
  for (unsigned i = 0; i < childCount_; i++) {
    // A slot that is still null could not be reloaded. It is left out, so the children after it
    // move up in the copy.
    if (children_[i]) copy->AddElement(children_[i]->Duplicate(copy));
  }
  return copy;
}

XMLVariable* XMLVariable::Duplicate() const {
  // Stored forms are copied as they are, so numeric references survive.
  return new XMLVariable(name_.c_str(), value_.c_str(), true);
}

XMLcontent* XMLcontent::Duplicate() const { return new XMLcontent(parent_, position_, value_.c_str(), true); }

int XMLelement::UpdateElement(XMLelement* source, bool overwrite) {
  if (!source) return 0;
  // The count is read once, so variables added here do not lengthen the loop if source is this
  // same element.
  unsigned sourceVariables = source->variableCount_;
  for (unsigned i = 0; i < sourceVariables; i++) {
    XMLVariable* from = source->variables_[i];
    // The lookup uses the decoded name, whereas the value below is passed on in its stored form.
    int found = FindVariable(from->GetNameString().c_str());
    if (found < 0) {
      AddVariable(from->Duplicate());
    } else if (overwrite) {
      // Raw, because the stored value is already encoded; a second pass would turn "&amp;" into
      // "&amp;amp;".
      variables_[found]->SetValue(from->StoredValue(), true);
    }
  }
  unsigned sourceChildren = source->childCount_;
  for (unsigned i = 0; i < sourceChildren; i++) {
    XMLelement* from = source->children_[i];
    // Children of the source that are unloaded are skipped, not reloaded.
    if (!from) continue;
    int found = FindElement(from->GetElementNameString().c_str());
    if (found >= 0) {
      // Nested elements are merged without overwriting: overwrite applies only to the variables of
      // the element it was called on. If the source has two children named "item" and this element
      // has none, the first is added and the second is merged into it.
      if (children_[found] != from) children_[found]->UpdateElement(from, false);
    } else {
      AddElement(from->Duplicate(this));
    }
  }
  return 0;
}

// ---- comparing ----

int XMLVariable::Compare(const XMLVariable& other) const {
  // Returns 0 for equal and 1 for different, with no order, so it cannot serve for sorting. Stored
  // forms are compared, so "&#65;" and "A" differ.
  return name_ == other.name_ && value_ == other.value_ ? 0 : 1;
}

int XMLHeader::Compare(const XMLHeader& other) const {
  if (declaration_ != other.declaration_) return 1;
  return xml_array::CompareAll(comments_, commentCount_, other.comments_, other.commentCount_);
}

int XMLelement::Compare(XMLelement* other) {
  if (!other) return 1;
  if (name_ != other->name_) return 1;
  if (xml_array::CompareAll(variables_, variableCount_, other->variables_, other->variableCount_) ||
      xml_array::CompareAll(comments_, commentCount_, other->comments_, other->commentCount_) ||
      xml_array::CompareAll(cdatas_, cdataCount_, other->cdatas_, other->cdataCount_) ||
      xml_array::CompareAll(contents_, contentCount_, other->contents_, other->contentCount_)) {
    return 1;
  }
  if (childCount_ != other->childCount_) return 1;
  for (unsigned i = 0; i < childCount_; i++) {
    // A pair with an unloaded child on either side is passed over without reading the side file.
    if (!children_[i] || !other->children_[i]) continue;
    if (children_[i]->Compare(other->children_[i])) return 1;
  }
  return 0;
}

int XML::Compare(XML& other) {
  int roots = 0;
  if (root_ && other.root_) {
    // The result is held back until the headers have been looked at. Two documents that both lack
    // a root, or both lack a header, agree on that part.
    roots = root_->Compare(other.root_);
  } else if (root_ || other.root_) {
    roots = 1;
  }
  if (header_ && other.header_) {
    if (header_->Compare(*other.header_)) return 1;
  } else if (header_ || other.header_) {
    return 1;
  }
  return roots;
}

// ---- sorting ----

int XMLelementfcmp(const void* a, const void* b) {
  // qsort passes the addresses of array slots, hence the extra level of pointer. A null slot
  // counts as an empty name and so sorts to the front; names compare by bytes, "B" before "a".
  const XMLelement* x = *static_cast<XMLelement* const*>(a);
  const XMLelement* y = *static_cast<XMLelement* const*>(b);
  std::string nx = x ? x->GetElementNameString() : std::string();
  std::string ny = y ? y->GetElementNameString() : std::string();
  return strcmp(nx.c_str(), ny.c_str());
}

int XMLVariablefcmp(const void* a, const void* b) {
  const XMLVariable* x = *static_cast<XMLVariable* const*>(a);
  const XMLVariable* y = *static_cast<XMLVariable* const*>(b);
  return strcmp(x->GetNameString().c_str(), y->GetNameString().c_str());
}

void XMLelement::SortElements(int (*compare)(const void*, const void*)) {
  // Sorting can move any child, so all of them are reloaded first. A slot whose reload failed
  // stays null, and a comparison function passed in must cope with that. Children that compare
  // equal may end up in any order.
  ReloadFrom(0);
  if (childCount_ > 1) qsort(children_, childCount_, sizeof(XMLelement*), compare ? compare : XMLelementfcmp);
}

void XMLelement::SortVariables(int (*compare)(const void*, const void*)) {
  if (variableCount_ > 1) {
    qsort(variables_, variableCount_, sizeof(XMLVariable*), compare ? compare : XMLVariablefcmp);
  }
}

// ---- memory and integrity ----

size_t XMLVariable::MemoryUsage() const { return name_.size() + value_.size() + 12; }

size_t XMLHeader::MemoryUsage() const {
  // An estimate from fixed amounts, not a measurement: capacity 5 and a declaration of 20
  // characters give 16 + 20 + 20 = 56, plus the comments.
  size_t total = 16 + 4 * static_cast<size_t>(commentCapacity_) + declaration_.size();
  for (unsigned i = 0; i < commentCount_; i++) total += comments_[i]->MemoryUsage();
  return total;
}

size_t XMLelement::MemoryUsage() const {
  size_t total = 100 + name_.size();
  for (unsigned i = 0; i < variableCount_; i++) total += variables_[i]->MemoryUsage();
  for (unsigned i = 0; i < commentCount_; i++) total += comments_[i]->MemoryUsage();
  for (unsigned i = 0; i < contentCount_; i++) total += contents_[i]->MemoryUsage();
  for (unsigned i = 0; i < cdataCount_; i++) total += cdatas_[i]->MemoryUsage();
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i]) total += children_[i]->MemoryUsage();
  }
  // Spare slots count as well. An element "a" with the single variable x="1" gives 101 for itself,
  // 14 for the variable and 4 * 4 for its array, 131 in all. Unloaded children add nothing beyond
  // their slot.
  size_t capacities = static_cast<size_t>(childCapacity_) + variableCapacity_ + commentCapacity_ +
                      contentCapacity_ + cdataCapacity_;
  return total + 4 * capacities;
}

size_t XML::MemoryUsage() const {
  return (root_ ? root_->MemoryUsage() : 0) + (header_ ? header_->MemoryUsage() : 0);
}

void XMLelement::CompressMemory() {
  xml_array::Compact(comments_, commentCount_, commentCapacity_);
  xml_array::Compact(variables_, variableCount_, variableCapacity_);
  xml_array::Compact(children_, childCount_, childCapacity_);
  // Works down through the loaded children; unloaded ones are not brought back for this.
  for (unsigned i = 0; i < childCount_; i++) {
    if (children_[i]) children_[i]->CompressMemory();
  }
}

void XMLHeader::CompressMemory() { xml_array::Compact(comments_, commentCount_, commentCapacity_); }

void XML::CompressMemory() {
  if (root_) root_->CompressMemory();
  if (header_) header_->CompressMemory();
}

// Every string of the tree is an owned std::string, so none can be
// missing; the walk still checks that the structure is whole.
bool XMLelement::IntegrityTest() const {
  for (unsigned i = 0; i < variableCount_; i++) {
    if (!variables_[i] || !variables_[i]->IntegrityTest()) return false;
  }
  for (unsigned i = 0; i < commentCount_; i++) {
    if (!comments_[i]) return false;
  }
  for (unsigned i = 0; i < contentCount_; i++) {
    if (!contents_[i]) return false;
  }
  for (unsigned i = 0; i < cdataCount_; i++) {
    if (!cdatas_[i]) return false;
  }
  for (unsigned i = 0; i < childCount_; i++) {
    // A null child is valid, as it stands for an unloaded one; in the other arrays a null entry
    // fails the test.
    if (children_[i] && !children_[i]->IntegrityTest()) return false;
  }
  return true;
}

bool XML::IntegrityTest() const {
  // A missing header or root does not fail the test, so an empty document passes.
  return (!header_ || header_->IntegrityTest()) && (!root_ || root_->IntegrityTest());
}
