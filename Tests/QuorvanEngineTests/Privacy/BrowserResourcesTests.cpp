#include <gtest/gtest.h>
#include <zip.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Privacy/BrowserResources.h"

namespace quorvan::engine {
namespace {

TEST(PrivacyTitleMarks, FromFormatAndMatch) {
  struct Case {
    const char* format;
    std::optional<PrivateTitleMark> want;
  } cases[] = {{"%@ - Private Browsing", PrivateTitleMark{"", " - Private Browsing"}},
               {"Incognito: %@", PrivateTitleMark{"Incognito: ", ""}},
               {"%@", std::nullopt},
               {"no placeholder", std::nullopt},
               {"@ first then %", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(PrivateTitleMark::fromFormat(c.format), c.want) << c.format;
  const PrivateTitleMark tight{"ab", "bc"};
  EXPECT_FALSE(tight.matches("abc"));
  EXPECT_TRUE(tight.matches("abbc"));
  EXPECT_TRUE(judgePrivate({{"x", "y"}, {"", " — Private"}}, "Bank — Private"));
  EXPECT_FALSE(judgePrivate({{"", " — Private"}}, "Bank"));
}

// A version-5 pack, layout A (12-byte header, 6-byte entries) or B (16, 8).
Bytes pack(bool wide, std::uint8_t encoding, const std::vector<std::pair<std::uint32_t, std::string>>& resources) {
  Bytes b;
  auto put = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::size_t header = wide ? 16 : 12, entry = wide ? 8 : 6;
  put(5, 4);
  put(encoding, 1);
  put(0, 3);
  put(resources.size(), wide ? 4 : 2);
  while (b.size() < header) b.push_back(0);
  std::size_t offset = header + (resources.size() + 1) * entry;
  for (const auto& [id, text] : resources) {
    put(id, wide ? 4 : 2);
    put(offset, 4);
    offset += text.size();
  }
  put(0, wide ? 4 : 2);
  put(offset, 4);
  for (const auto& r : resources) b.insert(b.end(), r.second.begin(), r.second.end());
  return b;
}

TEST(PrivacyPakStrings, ReadsBothLayoutsAndRefusesDamage) {
  const auto a = PakStrings::parse(pack(false, 1, {{7, "%s (Incognito)"}, {9, ""}, {11, "bad \xff"}}));
  EXPECT_EQ(a, (std::map<std::uint32_t, std::string>{{7, "%s (Incognito)"}, {9, ""}}));
  EXPECT_EQ(PakStrings::findID(a, "%s (Incognito)"), 7u);
  EXPECT_EQ(PakStrings::findID(a, "nope"), std::nullopt);
  const auto b = PakStrings::parse(pack(true, 2, {{70000, "Private"}}));
  EXPECT_EQ(b, (std::map<std::uint32_t, std::string>{{70000, "Private"}}));
  const std::string utf16("P\0r\0", 4);
  EXPECT_EQ(PakStrings::parse(pack(false, 0, {{1, utf16}})), (std::map<std::uint32_t, std::string>{{1, "Pr"}}));

  Bytes v4 = pack(false, 1, {{1, "x"}});
  v4[0] = 4;
  EXPECT_TRUE(PakStrings::parse(v4).empty());
  EXPECT_TRUE(PakStrings::parse(Bytes(15, 5)).empty());
  EXPECT_TRUE(PakStrings::parse(pack(false, 1, {})).empty());
  Bytes backwards = pack(false, 1, {{1, "ab"}, {2, "cd"}});
  backwards[12 + 6 + 2] = 0;  // the second offset now lies before the first
  EXPECT_TRUE(PakStrings::parse(backwards).empty());
}

Bytes makeZip(const std::filesystem::path& path, const std::vector<std::tuple<std::string, std::string, bool>>& members,
              const std::string& comment = "") {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_TRUE(z);
  std::vector<std::string> keep;
  keep.reserve(members.size());
  for (const auto& [name, data, deflate] : members) {
    keep.push_back(data);
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (!comment.empty()) zip_set_archive_comment(z, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = quorvan::testing::readFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

TEST(PrivacyZipStored, ReadsStoredAndDeflatedMembers) {
  quorvan::testing::TempDir dir;
  const std::string ftl = "# comment\nprivate-browsing-title = { $title } — Private Browsing\nother = x\n";
  const Bytes zip = makeZip(dir / "omni.ja",
                            {{"localization/en-US/browser/browser.ftl", ftl, true},
                             {"localization/en-US/notes.txt", "ignored", false},
                             {"chrome/en-US/browser.ftl", "stored = yes", false}},
                            std::string(65535, 'c'));
  auto found = ZipStored::entries(zip, ".ftl");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "localization/en-US/browser/browser.ftl");
  EXPECT_EQ(std::string(found[0].data.begin(), found[0].data.end()), ftl);
  EXPECT_EQ(std::string(found[1].data.begin(), found[1].data.end()), "stored = yes");

  Bytes damaged = zip;
  damaged.resize(damaged.size() / 2);
  EXPECT_TRUE(ZipStored::entries(damaged, ".ftl").empty());
  EXPECT_TRUE(ZipStored::entries(Bytes(21, 0), "").empty());
  Bytes flipped = zip;
  const std::string raw(zip.begin(), zip.end());
  const std::size_t second = raw.find(std::string("PK\x03\x04", 4), 4);
  ASSERT_NE(second, std::string::npos);
  flipped[second - 5] ^= 0xFF;  // inside the first member's deflated bytes
  auto afterFlip = ZipStored::entries(flipped, ".ftl");
  for (const auto& m : afterFlip) EXPECT_NE(m.path, "localization/en-US/browser/browser.ftl");
}

TEST(PrivacyZipStored, FluentValueTakesTheKeysOwnLine) {
  const std::string ftl = "a-key\nprivate-title =   { $title } — Private  \nprivate-title = later\n";
  EXPECT_EQ(ZipStored::fluentValue(ftl, "private-title"), "{ $title } — Private");
  EXPECT_EQ(ZipStored::fluentValue("k =\nk = later", "k"), std::nullopt);
  EXPECT_EQ(ZipStored::fluentValue("k no equals\nk = v", "k"), "v");
  EXPECT_EQ(ZipStored::fluentValue("", "k"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
