// Runbook headers, folders and the file form.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Interface/MCP/Runbooks.h"
#include "QuorvanFoundations/FileSeam.h"

using namespace quorvan::engine;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

namespace {
const std::string kDot = "\xC2\xB7";
std::string header(const std::string& name, const std::string& rev) { return "<!-- runbook: " + name + " " + kDot + " " + rev + " -->"; }
}  // namespace

TEST(Runbooks, HeadersParseStrictly) {
  EXPECT_EQ(Runbooks::nameAndRev("deploy " + kDot + " rev 3"), (std::pair<std::string, std::int64_t>{"deploy", 3}));
  EXPECT_EQ(Runbooks::nameAndRev("  deploy   " + kDot + "   rev   +3 "), (std::pair<std::string, std::int64_t>{"deploy", 3}));
  for (const std::string& bad : std::vector<std::string>{"deploy " + kDot + " rev 0", "deploy " + kDot + " rev x", "deploy " + kDot + " v 3", std::string("deploy rev 3"),
                          " " + kDot + " rev 1", "a " + kDot + " b " + kDot + " rev 1"})
    EXPECT_EQ(Runbooks::nameAndRev(bad), std::nullopt) << bad;
  EXPECT_EQ(Runbooks::headerValue("<!-- runbook: a -- b " + kDot + " rev 1 -->", "runbook"), std::nullopt);
  EXPECT_EQ(Runbooks::headerValue("  <!--when:  before a release -->\t", "when"), "before a release");
  EXPECT_EQ(Runbooks::headerValue("<!-- when: -->", "when"), std::nullopt);
  EXPECT_EQ(Runbooks::headerValue("<!---->", "when"), std::nullopt);
}

TEST(Runbooks, FileRoundTripsAndParseRules) {
  Runbooks::Book book{"deploy", 3, "before a release", "# Steps\n\n1. ship"};
  const std::string text = Runbooks::file(book);
  EXPECT_EQ(text.substr(0, text.find('\n')), header("deploy", "rev 3"));
  EXPECT_EQ(text.substr(text.size() - 7), "1. ship");
  EXPECT_EQ(Runbooks::parse(text, "deploy"), book);
  EXPECT_EQ(Runbooks::fileName(book), "deploy.md");
  EXPECT_EQ(Runbooks::parse(text, "ship"), std::nullopt);
  EXPECT_EQ(Runbooks::parse(header("deploy", "rev 3") + "\r\n<!-- when: x -->\n\nbody", "deploy"), std::nullopt);
  EXPECT_EQ(Runbooks::parse(header("deploy", "rev 3"), "deploy"), std::nullopt);
  EXPECT_EQ(Runbooks::parse(header("deploy", "rev 3") + "\n<!-- when: x -->", "deploy")->body, "");
}

TEST(Runbooks, FoldersLoadAllOrNothing) {
  TempDir dir;
  EXPECT_EQ(std::get<Runbooks::Fault>(Runbooks::books((dir / "missing").string())).kind, Runbooks::Fault::Case::notInstalled);
  EXPECT_EQ(std::get<Runbooks::Fault>(Runbooks::books(dir.path().string())).message(), "runbooks aren't installed in this build");
  writeFile(dir / "README.txt", "x");
  EXPECT_EQ(std::get<Runbooks::Fault>(Runbooks::books(dir.path().string())).kind, Runbooks::Fault::Case::notInstalled);

  writeFile(dir / "b.md", Runbooks::file({"b", 1, "w", "B"}));
  writeFile(dir / "a.md", Runbooks::file({"a", 2, "w", "A"}));
  auto ok = std::get<std::vector<Runbooks::Book>>(Runbooks::books(dir.path().string()));
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].name, "a");
  EXPECT_EQ(ok[1].name, "b");

  writeFile(dir / "deploy.md", Runbooks::file({"ship", 1, "w", "x"}));
  auto fault = std::get<Runbooks::Fault>(Runbooks::books(dir.path().string()));
  EXPECT_EQ(fault, (Runbooks::Fault{Runbooks::Fault::Case::malformed, "deploy"}));
  EXPECT_EQ(fault.message(), "the runbook 'deploy' is damaged in this build \xE2\x80\x94 its header does not parse");
  // A file that is not UTF-8 is malformed too, whatever its header says.
  std::filesystem::remove(dir / "deploy.md");
  writeFile(dir / "c.md", Runbooks::file({"c", 1, "w", "bad \xff byte"}));
  EXPECT_EQ(std::get<Runbooks::Fault>(Runbooks::books(dir.path().string())),
            (Runbooks::Fault{Runbooks::Fault::Case::malformed, "c"}));
  // A folder whose listing fails is not installed, even with good books in it.
  {
    std::filesystem::remove(dir / "c.md");
    FailingFileSeam disk;
    FileSeam::Override use(disk);
    disk.failReads(EIO);
    EXPECT_EQ(std::get<Runbooks::Fault>(Runbooks::books(dir.path().string())).kind, Runbooks::Fault::Case::notInstalled);
  }
  EXPECT_EQ(Runbooks::directory(std::string("/x/Quorvan_QuorvanEngine.bundle")), "/x/Quorvan_QuorvanEngine.bundle/Runbooks");
  EXPECT_EQ(Runbooks::directory(std::nullopt), std::nullopt);
}
