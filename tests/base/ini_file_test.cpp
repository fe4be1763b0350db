/*
 * Checks reading and editing of ini files by comparing the saved bytes and the values read back.
 * Most calls are static and take a path, so the file itself carries the state from one step to the
 * next; an object instead loads once and answers lookups from memory. Headers and keys both become
 * records, each with the comment lines above it. Edits must keep the other lines as they stand,
 * and a refused edit must leave the file untouched.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include "base/private_profile.h"
#include "base/temp_folder.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  // Binary mode keeps line ends as given. The temporary stream closes at the end of its statement,
  // so the file is complete before the path is returned. Each call replaces the same test.ini.
  std::string Write(const std::string& text) {
    const std::string path = folder_.File("test.ini");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  TempFolder folder_;
};

}  // namespace

TEST_F(IniFile, LoadsRecordsWithTheirComments) {
  const std::string path = Write(
      "top=1\n"
      "# note\n"
      "[sec] trailing\n"
      "  key = some value  \n"
      "#x=1\n"
      ";[old]\n");
  CIniFile::FileContent content;
  ASSERT_TRUE(CIniFile::Load(path, content));
  // Six lines give five records: the header counts as one, and "# note" goes to the header below
  // it. "#x=1" and ";[old]" are records too, because behind the mark they read as a key and a
  // header.
  ASSERT_EQ(content.records.size(), 5u);
  const auto& r = content.records;
  EXPECT_EQ(r[0].sectionText, "");
  EXPECT_EQ(r[0].keyText, "top");
  EXPECT_EQ(r[1].sectionText, "sec");
  EXPECT_EQ(r[1].leadingComments, "# note\n");
  EXPECT_EQ(r[2].keyText, "key");
  EXPECT_EQ(r[2].valueText, "some value");
  EXPECT_EQ(r[3].commentMark, '#');
  EXPECT_EQ(r[3].keyText, "x");
  EXPECT_EQ(r[4].commentMark, ';');
  EXPECT_EQ(r[4].sectionText, "old");
  // Writing back drops the text after the header and the spaces around key and value, but keeps
  // the space inside the value.
  EXPECT_EQ(CIniFile::Content(path), "top=1\n# note\n[sec]\nkey=some value\n#x=1\n;[old]\n");
}

TEST_F(IniFile, SavesCanonicalFilesByteExact) {
  const std::string text =
      "; header comment\n"
      "first=1\n"
      "[a]\n"
      "k=v\n"
      "# two\n"
      "# lines\n"
      "#gone=old\n"
      "[b]\n"
      ";c=d\n"
      "# closing comment\n";
  const std::string path = Write(text);
  CIniFile::FileContent content;
  CIniFile::Load(path, content);
  // The last comment has no record below it to belong to, yet it must be written back as well.
  ASSERT_TRUE(CIniFile::Save(path, content));
  EXPECT_EQ(ReadFileText(path), text);
}

TEST_F(IniFile, StrayLinesStayTextAndMoveNoKeys) {
  const std::string path = Write("[a]\nk=1\njust words\n=orphan\nm=2\n");
  ASSERT_TRUE(CIniFile::SetValue("n", "3", "a", path));
  const std::string saved = ReadFileText(path);
  // An empty header would open a new section and take m out of [a].
  EXPECT_EQ(saved.find("[]"), std::string::npos) << saved;
  EXPECT_EQ(saved, "[a]\nn=3\nk=1\njust words\n=orphan\nm=2\n");
  EXPECT_EQ(CIniFile::GetValue("m", "a", path), "2");
  EXPECT_EQ(CIniFile::GetSectionNames(path), std::vector<std::string>{"a"});
}

TEST_F(IniFile, NewKeyLandsUnderItsHeaderAndNewSectionAtTheEnd) {
  const std::string path = Write("[a]\nold=1\n[b]\nx=2\n");
  // The key is trimmed before it is stored, and the lookup below trims its argument too.
  ASSERT_TRUE(CIniFile::SetValue("  new  ", "v", "a", path));
  // An existing key is changed where it stands; a missing section is added after the last one.
  ASSERT_TRUE(CIniFile::SetValue("x", "3", "b", path));
  ASSERT_TRUE(CIniFile::SetValue("y", "4", "c", path));
  EXPECT_EQ(ReadFileText(path), "[a]\nnew=v\nold=1\n[b]\nx=3\n[c]\ny=4\n");
  EXPECT_TRUE(CIniFile::RecordExists(" new ", "a", path));
  EXPECT_EQ(CIniFile::GetSection("a", path).size(), 2u);
}

TEST_F(IniFile, RefusesTextsThatWouldInjectLines) {
  const std::string original = "[a]\nk=1\n";
  const std::string path = Write(original);
  // Each row is key, value, section. The last one also names a section that does not exist, so a
  // refusal must not leave a new header behind.
  const char* refused[][3] = {
      {"k", "1\n[evil]\nx=1", "a"}, {"k\r\nx", "1", "a"}, {"k=x", "1", "a"},
      {"k", "1", "a]\nx=1\n["},     {"  ", "1", "a"},
      // Keys that would read back as a header (moving every key after
      // them into a new section) or as a commented-out record.
      {"[evil", "1", "a"},          {" #k", "1", "a"}, {";k", "1", "new"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(CIniFile::SetValue(r[0], r[1], r[2], path)) << r[0] << "|" << r[1] << "|" << r[2];
  }
  EXPECT_FALSE(CIniFile::AddSection("x\ny=1", path));
  EXPECT_FALSE(CIniFile::RenameSection("a", "b\nz=1", path));
  // One comparison covers every refusal above, since any write would have changed the file.
  EXPECT_EQ(ReadFileText(path), original);
}

TEST_F(IniFile, SectionAndRecordEditing) {
  const std::string path = Write("[a]\nk=1\n[b]\nm=2\n[a]\nl=3\n");
  EXPECT_TRUE(CIniFile::CommentRecord('#', "m", "b", path));
  EXPECT_FALSE(CIniFile::CommentRecord('#', "nope", "b", path));
  // The text has no line end of its own; one is added, so the header stays on its own line.
  EXPECT_TRUE(CIniFile::SetSectionComments("abc", "b", path));
  EXPECT_TRUE(CIniFile::SetRecordComments("a", "k", "a", path));
  EXPECT_EQ(ReadFileText(path), "[a]\na\nk=1\nabc\n[b]\n#m=2\n[a]\nl=3\n");
  // A one-character comment ends its own line: the key stays what it was.
  EXPECT_EQ(CIniFile::GetValue("k", "a", path), "1");
  EXPECT_TRUE(CIniFile::SetRecordComments("", "k", "a", path));
  EXPECT_TRUE(CIniFile::UnCommentRecord("m", "b", path));
  // Both [a] blocks go, the second with l=3. The "abc" line stays because it belongs to the [b]
  // header below it.
  EXPECT_TRUE(CIniFile::DeleteSection("a", path));
  EXPECT_EQ(ReadFileText(path), "abc\n[b]\nm=2\n");
  EXPECT_TRUE(CIniFile::RenameSection("b", "c", path));
  // The mark goes on the header and on the keys under it.
  EXPECT_TRUE(CIniFile::CommentSection(';', "c", path));
  EXPECT_EQ(ReadFileText(path), "abc\n;[c]\n;m=2\n");
  // The record is found although it and its header are commented out. The second call fails
  // because nothing is left to delete.
  EXPECT_TRUE(CIniFile::DeleteRecord("m", "c", path));
  EXPECT_FALSE(CIniFile::DeleteRecord("m", "c", path));
}

TEST_F(IniFile, ObjectLookupsFindRecordsBehindTheRememberedPosition) {
  std::string text = "[s]\n";
  for (int i = 0; i < 20; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const std::string path = Write(text);
  CIniFile file;
  EXPECT_EQ(file.GetValueDef("s", "k1", "none"), "none");  // not loaded yet
  ASSERT_TRUE(file.Load(path));
  // k19 is the last record, so this hit leaves the remembered position behind all the other keys.
  EXPECT_EQ(file.GetValueDef("s", "k19", "none"), "19");
  EXPECT_EQ(file.GetValueDef("s", "k0", "none"), "0");  // behind the start: second search
  EXPECT_EQ(file.GetValueDef("s", "k5", "none"), "5");
  // With no match, the second search has to end as well and hand back the default.
  EXPECT_EQ(file.GetValueDef("s", "missing", "none"), "none");
  EXPECT_EQ(file.GetValueDef("other", "k5", "none"), "none");
}

TEST_F(IniFile, MissingFilesReadEmptyAndPrivateProfileCreatesThem) {
  const std::string path = folder_.File("new.ini");
  EXPECT_EQ(CIniFile::GetValue("k", "s", path), "");
  EXPECT_EQ(GetPrivateProfileStr("s", "k", "dflt", path), "dflt");
  EXPECT_EQ(GetPrivateProfileInteger("s", "k", 5, path), 5);
  ASSERT_TRUE(WritePrivateProfileStr("s", "k", "12abc", path));
  // The leading digits count and the rest is ignored; the default 5 is for a key that is missing.
  EXPECT_EQ(GetPrivateProfileInteger("s", "k", 5, path), 12);
  ASSERT_TRUE(WritePrivateProfileInteger("s", "n", -7, path));
  EXPECT_EQ(GetPrivateProfileStr("s", "n", "", path), "-7");
  // n was written later but stands first, since a new key goes directly under its header.
  EXPECT_EQ(ReadFileText(path), "[s]\nn=-7\nk=12abc\n");
  // The folder does not exist and saving does not create it.
  EXPECT_FALSE(CIniFile::Save(folder_.File("no/such/dir.ini"), CIniFile::FileContent()));
}

TEST_F(IniFile, CommentsAndCommentMarksNeverInjectLinesOrChangeAKey) {
  // What a comment or a comment mark may not do: load back as a key or a
  // header of its own, or join the record's line and rename, comment out or
  // turn its key into a header. Each is refused and leaves the file as it
  // was; the records read back unchanged.
  const std::string original = "[a]\nk=1\n[b]\nm=2\n";
  const std::string path = Write(original);
  const char* refusedComments[] = {
      "note\nevil=1",     "note\n[evil]",   "# fine\nk2=2", "#x=1",         "; [hdr]",
      "ok\r\n  inj = 3 ", "x=1",            "[c]",           "note\n#[c]\n", "a\nb\n\n=",
  };
  // Both setters get each text, since a comment above a header could inject lines just as one
  // above a key could.
  for (const char* comments : refusedComments) {
    EXPECT_FALSE(CIniFile::SetRecordComments(comments, "k", "a", path)) << comments;
    EXPECT_FALSE(CIniFile::SetSectionComments(comments, "b", path)) << comments;
  }
  // A mark is written directly before the line: 'x' would turn k=1 into xk=1, a different key.
  for (const char mark : {'x', '[', '\n', '=', '\r', 'k', '\0'}) {
    EXPECT_FALSE(CIniFile::CommentRecord(mark, "k", "a", path)) << static_cast<int>(mark);
    EXPECT_FALSE(CIniFile::CommentSection(mark, "b", path)) << static_cast<int>(mark);
  }
  EXPECT_EQ(ReadFileText(path), original);
  // Comment lines of either kind, several of them, and one character alone
  // are kept as comments; every key still reads back.
  for (const char* comments : {"# one\n; two\nplain words", "#", ";", "a", "\n"}) {
    ASSERT_TRUE(CIniFile::SetRecordComments(comments, "k", "a", path)) << comments;
    ASSERT_TRUE(CIniFile::SetSectionComments(comments, "b", path)) << comments;
    EXPECT_EQ(CIniFile::GetValue("k", "a", path), "1") << comments;
    EXPECT_EQ(CIniFile::GetValue("m", "b", path), "2") << comments;
    EXPECT_EQ(CIniFile::GetSectionNames(path), (std::vector<std::string>{"a", "b"})) << comments;
    CIniFile::FileContent content;
    CIniFile::Load(path, content);
    // The records are [a], k, [b] and m. A comment line taken for a key or header would raise the
    // count, and a blank mark shows that none was commented out.
    ASSERT_EQ(content.records.size(), 4u) << comments;
    for (const CIniFile::Record& record : content.records) EXPECT_EQ(record.commentMark, ' ') << comments;
  }
  // The comments of the last round are still in the file, so marking has to work beside them.
  ASSERT_TRUE(CIniFile::CommentRecord('#', "k", "a", path));
  ASSERT_TRUE(CIniFile::CommentSection(';', "b", path));
  CIniFile::FileContent content;
  CIniFile::Load(path, content);
  ASSERT_EQ(content.records.size(), 4u);
  EXPECT_EQ(content.records[1].keyText, "k");
  EXPECT_EQ(content.records[1].commentMark, '#');
  // Headers sit at 0 and 2, keys at 1 and 3. Only the section was marked, yet m carries the ';'
  // too.
  EXPECT_EQ(content.records[3].keyText, "m");
  EXPECT_EQ(content.records[3].commentMark, ';');
}
