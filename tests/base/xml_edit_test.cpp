// Document model and editing operations of the XML library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/xml/xml_document.h"
#include "xml_test_util.h"

namespace {

// An unloaded child keeps its slot but yields a null pointer, so it is listed under a marker name
// and the positions of the others stay visible.
std::vector<std::string> ChildNames(XMLelement* e) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < e->GetChildrenNum(); i++) {
    names.push_back((*e)[i] ? (*e)[i]->GetElementNameString() : "<unloaded>");
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(XmlModel, NewElementAndArrayGrowth) {
  XMLelement e(nullptr, "e", 0);
  EXPECT_EQ(e.GetChildrenNum() + e.GetVariableNum() + e.GetCommentsNum() + e.GetContentsNum() + e.GetCDatasNum(), 0u);
  // An element that holds nothing has no arrays yet.
  EXPECT_EQ(e.GetChildrenCapacity() + e.GetVariableCapacity() + e.GetCommentCapacity() + e.GetCDataCapacity() +
                e.GetContentCapacity(),
            0u);
  EXPECT_TRUE(e.GetExportFormat().useSpaces);
  EXPECT_EQ(e.GetExportFormat().indentWidth, 4);
  EXPECT_TRUE(e.GetExportFormat().compactText);

  // First capacity 4, then doubling.
  e.AddElement("c");
  EXPECT_EQ(e.GetChildrenCapacity(), 4u);
  // Five children no longer fit in 4 slots, so the array doubles to 8. The twelve added next make
  // 17, which passes 16 and leads to 32.
  for (int i = 0; i < 4; i++) e.AddElement("c");
  EXPECT_EQ(e.GetChildrenCapacity(), 8u);
  for (int i = 0; i < 12; i++) e.AddElement("c");
  EXPECT_EQ(e.GetChildrenCapacity(), 32u);
  for (int i = 0; i < 5; i++) e.AddContent("t", 0);
  EXPECT_EQ(e.GetContentCapacity(), 8u);
  for (int i = 0; i < 11; i++) e.AddComment("c", 0);
  EXPECT_EQ(e.GetCommentCapacity(), 16u);

  XMLHeader h(kXMLDefaultDeclaration);
  EXPECT_EQ(h.GetCommentCapacity(), 0u);
  // The header takes over these comments, as nothing here deletes them. Its array grows
  // differently from an element's: six entries leave 10 slots, where doubling from 4 would give 8.
  for (int i = 0; i < 6; i++) h.AddComment(new XMLComment(nullptr, 0, "x"), 0);
  EXPECT_EQ(h.GetCommentCapacity(), 10u);
}

TEST(XmlModel, AttributeNamesValuesAndNumbers) {
  XMLVariable v;
  v.SetName("id  ", false);
  EXPECT_STREQ(v.StoredName(), "id");
  // Names are stored in encoded form, and reading with a buffer decodes them again.
  v.SetName("a&b", false);
  EXPECT_STREQ(v.StoredName(), "a&amp;b");
  char buffer[16];
  EXPECT_EQ(v.GetName(buffer, sizeof buffer, false), 3);
  EXPECT_STREQ(buffer, "a&b");
  // The stored form a&amp;b has 7 characters and the decoded one 3, so a buffer sized from this
  // query, plus one for the terminator, is large enough for either.
  EXPECT_EQ(v.GetName(nullptr, 0, false), 7);  // length query gives the stored length

  // The number is written as unsigned text, so -1 becomes 2^32 - 1. Reading it back as int
  // restores the sign.
  v.SetValueInt(-1);
  EXPECT_STREQ(v.StoredValue(), "4294967295");
  EXPECT_EQ(v.GetValueInt(), -1);
  v.SetValueInt(2147483647);
  EXPECT_EQ(v.GetValueInt(), 2147483647);
  v.SetValueFloat(1.5f);
  EXPECT_STREQ(v.StoredValue(), "1.500000");
  EXPECT_FLOAT_EQ(v.GetValueFloat(), 1.5f);
  v.SetValue(nullptr, false);
  EXPECT_STREQ(v.StoredValue(), "");
}

TEST(XmlModel, CommentAndCDataKeepTextUnchanged) {
  XMLelement owner(nullptr, "o", 0);
  XMLComment comment(&owner, 2, "a &amp; <b>");
  EXPECT_STREQ(static_cast<const char*>(comment), "a &amp; <b>");
  // Duplicate returns a new object that the caller must delete; it keeps the parent pointer and
  // the position of its source.
  std::unique_ptr<XMLComment> commentCopy(comment.Duplicate());
  EXPECT_EQ(commentCopy->GetParent(), &owner);
  EXPECT_EQ(commentCopy->GetEP(), 2);
  EXPECT_EQ(commentCopy->Compare(comment), 0);
  commentCopy->SetComment(nullptr);
  EXPECT_STREQ(commentCopy->GetText(), "");
  // Compare answers 0 for equal and 1 for different; it gives no ordering.
  EXPECT_EQ(commentCopy->Compare(comment), 1);

  XMLCData cdata(nullptr, 0, "]]x");
  std::unique_ptr<XMLCData> cdataCopy(cdata.Duplicate());
  EXPECT_EQ(cdataCopy->Compare(cdata), 0);
  cdataCopy->SetCData("y");
  EXPECT_STREQ(cdataCopy->GetText(), "y");
  EXPECT_EQ(cdataCopy->Compare(cdata), 1);
  // The measure is the text length, 1 for "y", plus a fixed 12 bytes.
  EXPECT_EQ(cdataCopy->MemoryUsage(), 1u + 12u);

  // Element comparison sees a changed CDATA section or comment.
  owner.AddCData("d", 0);
  owner.AddComment("c", 0);
  XMLelement* copy = owner.Duplicate(nullptr);
  EXPECT_EQ(copy->Compare(&owner), 0);
  copy->GetCDatas()[0]->SetCData("e");
  EXPECT_EQ(copy->Compare(&owner), 1);
  // The CDATA text is put back first, so that the difference found next can come only from the
  // comment.
  copy->GetCDatas()[0]->SetCData("d");
  copy->GetComments()[0]->SetComment("other");
  EXPECT_EQ(copy->Compare(&owner), 1);
  delete copy;
}

TEST(XmlModel, RootReplacementCopiesAndVersion) {
  // The second argument selects the source: 1 means the first argument is the XML text itself, 0
  // that it names a file.
  XML doc("<?xml version=\"1.0\"?><a><b><c/></b></a>", 1);
  XML copy(doc);
  EXPECT_EQ(copy.Compare(doc), 0);
  // The document is never left without a root: an empty element named "root" takes the place of
  // the old one. The detached tree now belongs to the caller, with its children intact.
  XMLelement* old = doc.RemoveRootElementAndKeep();
  ASSERT_NE(doc.GetRootElement(), nullptr);
  EXPECT_EQ(doc.GetRootElement()->GetElementNameString(), "root");
  EXPECT_EQ(doc.GetRootElement()->GetChildrenNum(), 0u);
  EXPECT_EQ(old->GetElementNameString(), "a");
  EXPECT_EQ((*(*old)[0])[0]->GetElementNameString(), "c");
  delete old;
  XML assigned;
  assigned = copy;
  EXPECT_EQ(assigned.Compare(copy), 0);
  EXPECT_EQ(assigned.ParseStatus(), 0);
  XML_VERSION_INFO info;
  XML::Version(&info);
  EXPECT_EQ(info.major, 1);
  EXPECT_EQ(info.minor, 57);
  EXPECT_STREQ(info.date, "12-11-2007");
}

TEST(XmlEdit, InsertMoveAndRemove) {
  XMLelement e(nullptr, "e", 0);
  for (const char* n : {"p", "q", "r"}) e.AddElement(n);
  // The moved child ends up at the target index and those in between shift by one. An index out of
  // range changes nothing and returns the child count, as the call with 3 shows.
  EXPECT_EQ(e.MoveElement(0, 2), 2u);
  EXPECT_EQ(ChildNames(&e), (Names{"q", "r", "p"}));
  EXPECT_EQ(e.MoveElement(2, 0), 0u);
  EXPECT_EQ(ChildNames(&e), (Names{"p", "q", "r"}));
  EXPECT_EQ(e.MoveElement(3, 0), 3u);
  // A position past the end appends. Here s lands at index 3 but the call returns the new count,
  // 4, while the insert within range below returns its position, 1.
  EXPECT_EQ(e.InsertElement(7, new XMLelement(nullptr, "s", 0)), 4u);
  XMLelement* t = new XMLelement(nullptr, "t", 0);
  EXPECT_EQ(e.InsertElement(1, t), 1u);
  EXPECT_EQ(t->GetParent(), &e);
  EXPECT_EQ(ChildNames(&e), (Names{"p", "t", "q", "r", "s"}));
  // Removal returns how many children remain, so an invalid index gives the unchanged count of 5.
  EXPECT_EQ(e.RemoveElement(9), 5u);
  EXPECT_EQ(e.RemoveElement(0), 4u);
  XMLelement* kept = nullptr;
  // After p is gone, t stands at index 0. Keeping it passes ownership to the caller, who has to
  // delete it.
  EXPECT_EQ(e.RemoveElementAndKeep(0, &kept), 3u);
  ASSERT_EQ(kept, t);
  delete kept;
  EXPECT_EQ(ChildNames(&e), (Names{"q", "r", "s"}));

  e.AddVariable("a", "1");
  e.AddVariable("b", "2");
  XMLVariable* taken = nullptr;
  EXPECT_EQ(e.RemoveVariableAndKeep(0, &taken), 1u);
  ASSERT_NE(taken, nullptr);
  // A detached attribute must not point back to the element it left, since that element may be
  // destroyed first.
  EXPECT_EQ(taken->GetOwnerElement(), nullptr);
  delete taken;
  EXPECT_EQ(e.RemoveVariable(0), 0u);
  e.AddComment("c", 0);
  e.AddContent("t", 0);
  e.AddCData("d", 0);
  EXPECT_EQ(e.RemoveComment(0) + e.RemoveContent(0) + e.RemoveCData(0), 0u);
}

TEST(XmlEdit, BorrowedChildrenStayAlive) {
  XMLelement owner(nullptr, "owner", 0);
  owner.AddElement("shared");
  XMLelement* shared = owner[0];
  {
    XMLelement borrower(nullptr, "borrower", 0);
    borrower.AddElement("own");
    // Borrowing puts the pointer into the list without changing the parent, and that parent
    // remains the owner.
    EXPECT_EQ(borrower.BorrowElement(shared, 0), 0u);
    EXPECT_EQ(shared->GetParent(), &owner);
    EXPECT_EQ(ChildNames(&borrower), (Names{"shared", "own"}));
    EXPECT_EQ(borrower.ReleaseBorrowedElements(), 1);
    EXPECT_EQ(ChildNames(&borrower), (Names{"own"}));
    // Position 5 is past the end and appends, and position 0 inserts in front, so the list becomes
    // shared, own, shared. Removing index 0 then leaves a borrowed entry at index 1 for the unload
    // attempt.
    borrower.BorrowElement(shared, 5);
    borrower.BorrowElement(shared, 0);
    EXPECT_EQ(borrower.GetChildrenNum(), 3u);
    EXPECT_EQ(borrower.RemoveElement(0), 2u);
    EXPECT_EQ(borrower.UnloadElement(1), 0);  // someone else's element is not destroyed
  }  // destroying the borrower leaves the borrowed child alive
  EXPECT_EQ(shared->GetElementNameString(), "shared");
  EXPECT_EQ(owner.GetChildrenNum(), 1u);
}

TEST(XmlEdit, UnloadAndReload) {
  // Side files have plain names without a folder, so the scratch folder is declared before the
  // document; it is then also destroyed after it.
  xml_test::ScratchFolder folder;
  XML doc("<?xml version=\"1.0\"?><r><c0/><c1/><c2/><c3/><c4/><big k=\"v\"><x>text</x><y a=\"&amp;\"/></big>"
          "<t/></r>",
          1);
  XMLelement* root = doc.GetRootElement();
  // This full copy is the reference for the comparisons below and is independent of the unloading
  // done on the live tree.
  XMLelement* original = root->Duplicate(nullptr);
  EXPECT_EQ(root->GetSideFileName(5), "5.xml");
  // The name joins the child indexes on the way down from the root. It depends on positions alone:
  // c2 has no child 5, yet the name can be formed.
  EXPECT_EQ((*root)[2]->GetSideFileName(5), "2-5.xml");
  EXPECT_EQ((*root)[5]->GetElementUniqueString(), "5-");

  // Unloading writes the child to its side file and frees the element, but the slot stays, so the
  // indexes of later children do not move.
  EXPECT_EQ(root->UnloadElement(5), 1);
  EXPECT_EQ((*root)[5], nullptr);
  EXPECT_FALSE(ReadFileText("5.xml").empty());
  EXPECT_EQ(root->UnloadElement(5), 1);  // already unloaded
  EXPECT_EQ(root->FindElement("big"), -1);  // lookups skip it
  EXPECT_EQ(root->ReloadElement(5), 1);
  // Reloading deletes the side file. A leftover would block the next unload at this index, because
  // existing files are not overwritten.
  EXPECT_TRUE(ReadFileText("5.xml").empty());
  EXPECT_EQ(root->Compare(original), 0);

  // A small element comes back whole too (the side file has a declaration).
  EXPECT_EQ(root->UnloadElement(6), 1);
  EXPECT_EQ(root->ReloadElement(6), 1);
  EXPECT_EQ((*root)[6]->GetElementNameString(), "t");

  // A side file is never overwritten.
  xml_test::WriteFile("0.xml", "keep");
  // The refusal is reported as 0 and the child stays in memory, so no data is lost when the name
  // is taken.
  EXPECT_EQ(root->UnloadElement(0), 0);
  EXPECT_EQ(ReadFileText("0.xml"), "keep");

  // Removing an earlier child keeps the unloaded one reachable.
  EXPECT_EQ(root->UnloadElement(5), 1);
  // The child was written as 5.xml but now sits at index 4, where the name would be 4.xml. Finding
  // it by position alone would miss its content.
  root->RemoveElement(1);
  XMLelement* big = root->FindElementZ("big");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Compare((*original)[5]), 0);

  // Saving reloads, and removal deletes the side file.
  EXPECT_EQ(root->UnloadElement(4), 1);
  std::string text;
  // The saved text must contain the full element, although its slot was empty when saving began.
  doc.SaveToMemory(&text);
  EXPECT_NE(text.find("<big k=\"v\">"), std::string::npos);
  EXPECT_EQ(root->UnloadElement(4), 1);
  root->RemoveElement(4);
  EXPECT_TRUE(ReadFileText("4.xml").empty());
  delete original;
}

TEST(XmlEdit, DuplicateUpdateCompareSort) {
  XMLelement e(nullptr, "<e v=\"a&amp;b\" n=\"&#65;\">", 0);
  // An element can be built from the text of a whole tag, attributes included, as well as from a
  // bare name.
  e.AddElement("<z q=\"1\"/>");
  e.AddContent("text", 1);
  XMLelement* copy = e.Duplicate(nullptr);
  EXPECT_STREQ(copy->GetVariables()[0]->StoredValue(), "a&amp;b");
  // The character reference is copied as written; decoding it to "A" and encoding again would not
  // bring back the same text.
  EXPECT_STREQ(copy->GetVariables()[1]->StoredValue(), "&#65;");
  EXPECT_EQ(copy->Compare(&e), 0);
  copy->GetContents()[0]->SetParent(copy, 0);  // positions are not compared
  EXPECT_EQ(copy->Compare(&e), 0);
  copy->GetContents()[0]->SetValue("other");
  EXPECT_EQ(copy->Compare(&e), 1);
  delete copy;

  XML target("<?xml version=\"1.0\"?><s a=\"old\"><n x=\"keep\"/></s>", 1);
  XML source("<?xml version=\"1.0\"?><s a=\"new\" b=\"add\"><n x=\"lose\" y=\"add\"/><m/></s>", 1);
  // On the element itself, a differing value is replaced ("old" becomes "new") and missing
  // attributes are added. In a child that both sides have, the existing x keeps its value and only
  // y is added. Children missing from the target, such as m, are added.
  target.GetRootElement()->UpdateElement(source.GetRootElement(), true);
  XMLelement* s = target.GetRootElement();
  EXPECT_EQ(s->FindVariableZ("a")->GetValueString(), "new");
  EXPECT_EQ(s->FindVariableZ("b")->GetValueString(), "add");
  XMLelement* n = s->FindElementZ("n");
  EXPECT_EQ(n->FindVariableZ("x")->GetValueString(), "keep");
  EXPECT_EQ(n->FindVariableZ("y")->GetValueString(), "add");
  EXPECT_NE(s->FindElementZ("m"), nullptr);

  XMLelement sorted(nullptr, "<s c=\"1\" a=\"2\" b=\"3\">", 0);
  for (const char* name : {"q", "b", "x", "a"}) sorted.AddElement(name);
  sorted.SortElements();
  EXPECT_EQ(ChildNames(&sorted), (Names{"a", "b", "q", "x"}));
  sorted.SortVariables();
  EXPECT_EQ(sorted.GetVariables()[0]->GetNameString(), "a");
  EXPECT_EQ(sorted.GetVariables()[2]->GetNameString(), "c");
}

TEST(XmlEdit, MemoryMeasureAndCompaction) {
  XMLelement e(nullptr, "ab", 0);
  for (int i = 0; i < 3; i++) e.AddElement("c");
  size_t child = 100 + 1;  // a childless element has no arrays
  // A fixed 100 bytes and the name length, then three children of 101 each and 4 slots counted at
  // 4 bytes each: 100 + 2 + 303 + 16 = 421. The slot size is a constant of the measure, not the
  // pointer size of the host.
  EXPECT_EQ(e.MemoryUsage(), 100 + 2 + 3 * child + 4 * 4);
  e.AddContent("t", 0);
  e.CompressMemory();
  EXPECT_EQ(e.GetChildrenCapacity(), 3u);
  EXPECT_EQ(e.GetVariableCapacity(), 0u);
  EXPECT_EQ(e.GetCommentCapacity(), 0u);
  // Compaction cuts the full child array to its 3 entries, but the content array keeps 4 slots for
  // a single entry.
  EXPECT_EQ(e.GetContentCapacity(), 4u);
  e.AddElement("d");  // doubles from the compacted size
  EXPECT_EQ(e.GetChildrenCapacity(), 6u);
  EXPECT_TRUE(e.IntegrityTest());
}

// Large documents: arrays double instead of growing by a fixed step, so
// appending n entries moves the array O(log n) times, and an element that
// holds nothing costs no array at all (memory follows the input).
TEST(XmlModel, ArraysGrowGeometricallyAndEmptyElementsCostNoArrays) {
  constexpr unsigned kChildren = 100000;
  XMLelement parent(nullptr, "p", 0);
  XMLelement** seen = parent.GetChildren();
  int moves = 0;
  for (unsigned i = 0; i < kChildren; i++) {
    parent.AddElement(new XMLelement(&parent, "c", 1));
    // A changed array address counts as one move. Starting at 4 slots, 15 doublings reach 131072,
    // so about 16 changes are expected, and the final capacity stays below 200000.
    if (parent.GetChildren() != seen) {
      moves++;
      seen = parent.GetChildren();
    }
  }
  EXPECT_LE(moves, 20);
  EXPECT_LT(parent.GetChildrenCapacity(), 2 * kChildren);

  std::string text = "<?xml version=\"1.0\"?><r>";
  // Each leaf is measured at 101 bytes, about 10.1 million in total. With 131072 root slots at 4
  // bytes, another 0.5 million, the document stays under the limit of 12 million.
  for (unsigned i = 0; i < kChildren; i++) text += "<a/>";
  text += "</r>";
  XML document(text.c_str(), 1);
  ASSERT_EQ(document.ParseStatus(), 0);
  XMLelement* root = document.GetRootElement();
  ASSERT_EQ(root->GetChildrenNum(), kChildren);
  XMLelement* leaf = root->GetChildren()[kChildren / 2];
  EXPECT_EQ(leaf->GetChildrenCapacity() + leaf->GetVariableCapacity() + leaf->GetCommentCapacity() +
                leaf->GetContentCapacity() + leaf->GetCDataCapacity(),
            0u);
  // About 100 bytes of bookkeeping per 4-byte element, not several hundred.
  EXPECT_LT(document.MemoryUsage(), 120u * kChildren);
}

}  // namespace
