// `cmake --install` and the Debian package put the executables, their man
// pages and the documents in place, in the layout they describe.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// Unpacks to standard output and leaves the installed file as it is. A gzip failure is recorded
// but does not stop the caller, which then searches whatever came out.
std::string gunzip(const std::string& path, const std::string& cwd) {
  RunResult r = run_program("/bin/gzip", {"-dc", path}, cwd);
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

// The man pages and documents under an installed prefix `usr`.
void expect_documents(const std::string& usr, const std::string& cwd) {
  for (const char* tool : {"moxi_filter", "moxi_inspect"}) {
    // Adds the tool's name to failures inside the loop, whose messages are otherwise the same for
    // both pages.
    SCOPED_TRACE(tool);
    const std::string page = usr + "/share/man/man1/" + tool + ".1.gz";
    // A failed ASSERT returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(file_exists(page));
    const std::string man = gunzip(page, cwd);
    for (const char* section :
         {".SH DESCRIPTION", ".SH EXAMPLES", ".SH FILES", ".SH ENVIRONMENT", ".SH \"EXIT STATUS\""})
      EXPECT_NE(man.find(section), std::string::npos) << section;
    EXPECT_EQ(man.find(MOXI_BINARY_DIR), std::string::npos) << "the build folder shows in the page";
    EXPECT_EQ(man.find("build/"), std::string::npos);
  }
  EXPECT_NE(gunzip(usr + "/share/man/man1/moxi_filter.1.gz", cwd).find("MOXI_THREADS"), std::string::npos);

  const std::string doc = usr + "/share/doc/moxi-filter/";
  const std::string readme = read_file(doc + "README.md");
  // The searches for absent text below would pass on an empty string, so that case is ruled out
  // first.
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(readme.find("build/"), std::string::npos) << "a build path in the installed README";
  EXPECT_EQ(readme.find("source tree -->"), std::string::npos);
  EXPECT_NE(readme.find("moxi_inspect summary"), std::string::npos);
  // Every picture the README shows is installed beside it.
  const std::regex picture(R"(!\[[^\]]*\]\(([^)]+)\))");
  int pictures = 0;
  // Capture 1 is the link target: ![Mesh](img/mesh.png) gives img/mesh.png, looked up under the
  // installed document folder.
  for (std::sregex_iterator m(readme.begin(), readme.end(), picture), end; m != end; ++m, ++pictures)
    EXPECT_TRUE(file_exists(doc + (*m)[1].str())) << (*m)[1].str();
  // Without a match the loop above checks nothing and would pass.
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(read_file(doc + "LICENSE"), read_file(std::string(MOXI_SOURCE_DIR) + "/LICENSE"));
  const std::string copyright = read_file(doc + "copyright");
  EXPECT_NE(copyright.find("License: BSD-3-Clause"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("LICENSE"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("Copyright: the moxi_filter developers"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find(" Redistribution and use in source and binary forms"), std::string::npos);
}

}  // namespace

TEST(Install, InstalledTreeHoldsProgramsManPagesAndDocuments) {
  TempDir dir;
  // --prefix overrides the configured prefix, which keeps the installation inside the temporary
  // folder.
  RunResult r = run_program("/usr/bin/cmake", {"--install", MOXI_BINARY_DIR, "--prefix", dir.file("usr")}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(file_exists(dir.file("usr/bin/moxi_filter")));
  EXPECT_TRUE(file_exists(dir.file("usr/bin/moxi_inspect")));
  expect_documents(dir.file("usr"), dir.path());
  // The installed program runs.
  RunResult v = run_program(dir.file("usr/bin/moxi_filter"), {"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
}

// Builds the package from the build tree's CPack configuration, unpacks it and holds it to the
// same document checks as the plain installation.
TEST(Install, DebianPackageIsStrippedAndNamedAfterItself) {
  TempDir dir;
  RunResult p =
      run_program("/usr/bin/cpack",
                  {"-G", "DEB", "--config", std::string(MOXI_BINARY_DIR) + "/CPackConfig.cmake", "-B", dir.file("pkg")},
                  dir.path());
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  std::vector<std::string> debs;
  // The size test keeps size() - 4 from wrapping round on names shorter than the suffix.
  for (const std::string& f : list_dir(dir.file("pkg")))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".deb") == 0) debs.push_back(f);
  // Fatal, because debs[0] is read next.
  ASSERT_EQ(debs.size(), 1u);
  EXPECT_EQ(debs[0].rfind("moxi-filter_", 0), 0u) << debs[0];
  // -x only unpacks the files, so nothing is installed on the machine and no special rights are
  // needed.
  RunResult x = run_program("/usr/bin/dpkg-deb", {"-x", dir.file("pkg/" + debs[0]), dir.file("root")}, dir.path());
  ASSERT_EQ(x.status, 0) << x.err;
  expect_documents(dir.file("root/usr"), dir.path());
  // The documents belong under the package name, with a hyphen; a second folder named after the
  // program would split them.
  EXPECT_FALSE(file_exists(dir.file("root/usr/share/doc/moxi_filter")));
  for (const char* tool : {"moxi_filter", "moxi_inspect"}) {
    // -S lists the section headers and -W keeps each on one line for the search.
    RunResult sections =
        run_program("/usr/bin/readelf", {"-S", "-W", dir.file(std::string("root/usr/bin/") + tool)}, dir.path());
    ASSERT_EQ(sections.status, 0) << sections.err;
    // Stripping removes .symtab; the dynamic symbols live in .dynsym, which this search does not
    // match.
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << tool << " is not stripped";
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << tool << " is not stripped";
  }
}
