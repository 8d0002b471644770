// Faults while an output set is rewritten: a run killed at any moment, a
// disk that fills, a second run of the same set, symlinks in the output
// folder, and files an earlier run left. The earlier set must stay whole
// (and pass moxi_inspect check) until the new one is complete, a set whose
// commit did not end must never pass for complete, and the next run must
// leave exactly the set a run into an empty folder makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

using namespace moxi_test;

namespace {

// A UCD ASCII control file of `steps` steps: two tetrahedra over
// (0,0,0)-(2,2,2) (sub-volumes 1 and 6 of 8), or with `third` a third one
// and a sixth node, so that the node count differs. Node value t = step * id,
// cell value p = 10 * step + id.
std::string mesh(int steps, bool third) {
  const int nnodes = third ? 6 : 5, ncells = third ? 3 : 2;
  std::string t = std::to_string(steps) + "\ndata_geom\n";
  for (int s = 1; s <= steps; ++s) {
    t += "step" + std::to_string(s) + "\n" + std::to_string(nnodes) + " " + std::to_string(ncells) + "\n";
    t += "1 0 0 0\n2 2 0 0\n3 0 2 0\n4 0 0 2\n5 2 2 2\n";
    if (third) t += "6 1 1 1\n";
    t += "1 1 tet 1 2 3 4\n2 1 tet 5 2 3 4\n";
    if (third) t += "3 1 tet 6 2 3 4\n";
    t += "1 1\n1 1\nt, K\n";
    for (int n = 1; n <= nnodes; ++n) t += std::to_string(n) + " " + std::to_string(s * n) + "\n";
    t += "1 1\np, Pa\n";
    for (int c = 1; c <= ncells; ++c) t += std::to_string(c) + " " + std::to_string(10 * s + c) + "\n";
  }
  return t;
}

// Parameters of a run of control file `control` into out/PREFIX.
std::string params(const std::string& control, int steps, const std::string& prefix = "case",
                   const std::string& extra = "n_layer=1\nfile_type=0\n") {
  return "ucd_inp=" + control + "\nin_dir=.\nout_dir=out\nout_prefix=" + prefix +
         "\nstart_step=1\nend_step=" + std::to_string(steps) + "\n" + extra;
}

// The earlier run (mesh A, 3 steps) and the rerun (mesh B, 2 steps).
void prepare(const TempDir& dir) {
  mkdir(dir.file("out").c_str(), 0755);
  write_file(dir.file("a.inp"), mesh(3, false));
  write_file(dir.file("b.inp"), mesh(2, true));
  write_file(dir.file("a.txt"), params("a.inp", 3));
  write_file(dir.file("b.txt"), params("b.inp", 2));
}

// Every entry of dir/out (name to bytes; a symlink as "-> TARGET").
std::map<std::string, std::string> out_files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir.file("out"))) {
    const std::string path = dir.file("out/" + name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      files[name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      files[name] = read_file(path);
    }
  }
  return files;
}

int inspect_check(const TempDir& dir, const std::string& prefix = "case") {
  return run_program(MOXI_INSPECT_EXE, {"check", "out/" + prefix + ".mxv"}, dir.path()).status;
}

// What the named run leaves in an empty folder.
std::map<std::string, std::string> fresh_set(const std::string& param_file) {
  TempDir dir;
  prepare(dir);
  EXPECT_EQ(run_filter(dir.path(), param_file).status, 0) << err_of(dir.path());
  return out_files(dir);
}

// A run of b.txt in `dir` ends well and leaves `wanted`, a set that passes
// moxi_inspect check.
void expect_rerun_gives(const TempDir& dir, const std::map<std::string, std::string>& wanted) {
  ASSERT_EQ(run_filter(dir.path(), "b.txt").status, 0) << err_of(dir.path());
  EXPECT_EQ(out_files(dir), wanted);
  EXPECT_EQ(inspect_check(dir), 0);
}

// Holds the lock of out/PREFIX the way a running conversion does.
class HeldLock {
 public:
  HeldLock(const TempDir& dir, const std::string& prefix) {
    fd_ = open(dir.file("out/" + prefix + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

TEST(OutputSetFaults, RerunKilledAtAnyMomentLeavesTheEarlierSetOrOneWithoutItsInformationFile) {
  const std::map<std::string, std::string> earlier = fresh_set("a.txt");
  const std::map<std::string, std::string> wanted = fresh_set("b.txt");
  // Every file of the new set is made once, then the commit removes the
  // old information file, renames the files and the new information file
  // last: 2 * files + 1 moments, each counted when done.
  const int files = static_cast<int>(wanted.size());
  ASSERT_EQ(files, 50);
  enum Left { kEarlier, kNoInformationFile, kNew };
  struct Moment {
    const char* what;
    int kill_at;
    Left left;
  } moments[] = {{"first file made", 1, kEarlier},
                 {"half the files made", files / 2, kEarlier},
                 {"last file made", files, kEarlier},
                 {"old information file removed", files + 1, kNoInformationFile},
                 {"half the files renamed", files + files / 2, kNoInformationFile},
                 {"all but the information file renamed", 2 * files, kNoInformationFile},
                 {"new information file renamed", 2 * files + 1, kNew}};
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    TempDir dir;
    prepare(dir);
    ASSERT_EQ(run_filter(dir.path(), "a.txt").status, 0);
    ASSERT_EQ(out_files(dir), earlier);
    // On one thread, so that nothing else is done while the kill lands.
    EXPECT_EQ(
        run_filter(dir.path(), "b.txt", {"MOXI_THREADS=1", "MOXI_KILL_AT_FILE=" + std::to_string(m.kill_at)}).status,
        128 + 9);
    std::map<std::string, std::string> left = out_files(dir);
    left.erase("case.lock");
    if (m.left == kEarlier) {
      // The earlier set, plus the new files under their temporary names.
      int temporary = 0;
      for (auto it = left.begin(); it != left.end();) {
        if (it->first.size() > 5 && it->first.compare(it->first.size() - 5, 5, ".part") == 0) {
          ++temporary;
          it = left.erase(it);
        } else {
          ++it;
        }
      }
      EXPECT_EQ(left, earlier);
      EXPECT_EQ(temporary, m.kill_at);
      EXPECT_EQ(inspect_check(dir), 0);
    } else if (m.left == kNoInformationFile) {
      EXPECT_EQ(left.count("case.mxv"), 0u);
      EXPECT_NE(inspect_check(dir), 0);
    } else {
      // The new set whole; only the earlier run's step 3 is left to clear.
      for (const auto& [name, bytes] : wanted) EXPECT_EQ(left[name], bytes) << name;
      EXPECT_EQ(left.size(), wanted.size() + 16);
      EXPECT_EQ(inspect_check(dir), 0);
    }
    // The next run of the set clears what the killed one left.
    expect_rerun_gives(dir, wanted);
  }
}

TEST(OutputSetFaults, AFirstRunKilledLeavesNoInformationFile) {
  // Into an empty folder the files are made under their names, the
  // information file under its temporary name until the end.
  const std::map<std::string, std::string> wanted = fresh_set("b.txt");
  TempDir dir;
  prepare(dir);
  EXPECT_EQ(run_filter(dir.path(), "b.txt", {"MOXI_THREADS=1", "MOXI_KILL_AT_FILE=30"}).status, 128 + 9);
  EXPECT_FALSE(file_exists(dir.file("out/case.mxv")));
  EXPECT_NE(inspect_check(dir), 0);
  expect_rerun_gives(dir, wanted);
}

TEST(OutputSetFaults, FullDiskDuringARerunLeavesTheEarlierSet) {
  const std::map<std::string, std::string> earlier = fresh_set("a.txt");
  const std::map<std::string, std::string> wanted = fresh_set("b.txt");
  // Every file capped below a coordinate file's size, then below the
  // information file's.
  for (uint64_t limit : {40u, 300u}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    prepare(dir);
    ASSERT_EQ(run_filter(dir.path(), "a.txt").status, 0);
    EXPECT_EQ(run_filter_limited(dir.path(), "b.txt", {}, limit), 1);
    EXPECT_NE(err_of(dir.path()).find("can not write out/case"), std::string::npos) << err_of(dir.path());
    for (const auto& [name, bytes] : earlier) EXPECT_EQ(read_file(dir.file("out/" + name)), bytes) << name;
    EXPECT_EQ(inspect_check(dir), 0);
    expect_rerun_gives(dir, wanted);
  }
}

TEST(OutputSetFaults, ASecondRunOfASetEndsAtOnce) {
  TempDir dir;
  prepare(dir);
  ASSERT_EQ(run_filter(dir.path(), "a.txt").status, 0);
  const std::map<std::string, std::string> earlier = out_files(dir);
  write_file(dir.file("other.txt"), params("b.inp", 2, "other"));
  {
    HeldLock running(dir, "case");
    RunResult r = run_filter(dir.path(), "b.txt");
    EXPECT_EQ(r.status, 1);
    const std::string message = " output set case in out is being written by another run.\n";
    EXPECT_EQ(err_of(dir.path()), message);
    EXPECT_NE(r.err.find("output set case in out is being written by another run."), std::string::npos) << r.err;
    std::map<std::string, std::string> left = out_files(dir);
    left.erase("case.lock");
    EXPECT_EQ(left, earlier);
    // Another prefix in the same folder is another set.
    EXPECT_EQ(run_filter(dir.path(), "other.txt").status, 0) << err_of(dir.path());
    EXPECT_TRUE(file_exists(dir.file("out/other.mxv")));
  }
  unlink(dir.file("moxi_filter.err.0000").c_str());
  EXPECT_EQ(run_filter(dir.path(), "b.txt").status, 0) << err_of(dir.path());
  EXPECT_FALSE(file_exists(dir.file("out/case.lock")));
  EXPECT_FALSE(file_exists(dir.file("out/other.lock")));
}

TEST(OutputSetFaults, ASecondRunOfOneTypeOfAMixedMeshEndsAtOnce) {
  TempDir dir;
  prepare(dir);
  write_file(dir.file("m.inp"), read_file(source_path("e2e/fixtures/tet_hex.inp")));
  write_file(dir.file("m.txt"), params("m.inp", 3, "case", "multi_element_type=1\nin_suffix=.bin\n"));
  HeldLock running(dir, "07-case");
  EXPECT_EQ(run_filter(dir.path(), "m.txt").status, 1);
  EXPECT_NE(err_of(dir.path()).find(" output set 07-case in out is being written by another run.\n"), std::string::npos)
      << err_of(dir.path());
  EXPECT_FALSE(file_exists(dir.file("out/07-case.mxv")));
}

TEST(OutputSetFaults, SymlinksInTheOutputFolderAreReplacedNeverFollowed) {
  const std::map<std::string, std::string> wanted = fresh_set("b.txt");
  TempDir dir;
  prepare(dir);
  write_file(dir.file("kept"), "not an output file\n");
  const std::string outside = "../kept", dangling = "../made";
  // Links in the place of files of the set, of a temporary file of the
  // set, and of a file of an earlier, larger set (removed as stale).
  for (const char* name : {"case.mxv", "case_0000001_0000008_coord.dat", "case_00001_0000006_0000008.zorml.part",
                           "case_00003_0000001_0000008.zorml"})
    ASSERT_EQ(symlink(outside.c_str(), dir.file(std::string("out/") + name).c_str()), 0);
  ASSERT_EQ(symlink(dangling.c_str(), dir.file("out/case_0000006_0000008_connect.dat").c_str()), 0);
  ASSERT_EQ(run_filter(dir.path(), "b.txt").status, 0) << err_of(dir.path());
  EXPECT_EQ(read_file(dir.file("kept")), "not an output file\n");
  EXPECT_FALSE(file_exists(dir.file("made")));
  EXPECT_EQ(out_files(dir), wanted);
  EXPECT_EQ(inspect_check(dir), 0);

  // The lock file is not taken through a link either.
  ASSERT_EQ(symlink(dangling.c_str(), dir.file("out/case.lock").c_str()), 0);
  EXPECT_EQ(run_filter(dir.path(), "b.txt").status, 1);
  EXPECT_NE(err_of(dir.path()).find(" can not open out/case.lock, the lock file of output set case in out.\n"),
            std::string::npos)
      << err_of(dir.path());
  EXPECT_FALSE(file_exists(dir.file("made")));
}

TEST(OutputSetFaults, FilesOfAnEarlierRunThatTheNewSetDoesNotHoldAreRemoved) {
  struct Case {
    const char* what;
    std::string first, second;  // parameter files
    int removed;
  } cases[] = {
      // Step 3's descriptors and values.
      {"three steps, then two on another mesh", params("a.inp", 3), params("b.inp", 2), 16},
      // All 8 geometry pairs and 3 steps of 8: the type 2 set has its own names.
      {"file_type 0, then 2", params("a.inp", 3), params("b.inp", 2, "case", "file_type=2\n"), 64},
      // Five group files, then two.
      {"five group files, then two", params("a.inp", 3, "case", "n_layer=1\nfile_type=1\nfile_number=5\n"),
       params("b.inp", 2, "case", "n_layer=1\nfile_type=1\nfile_number=2\n"), 5},
  };
  const std::vector<std::string> others = {"case_notes.txt", "case2_00003_0000001_0000008.zorml", "other.mxv",
                                           "case_3_coord.dat", "case_00003_0000001_0000008.zorml.bak"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    prepare(dir);
    for (const std::string& name : others) write_file(dir.file("out/" + name), "someone else's\n");
    write_file(dir.file("first.txt"), c.first);
    write_file(dir.file("second.txt"), c.second);
    ASSERT_EQ(run_filter(dir.path(), "first.txt").status, 0) << err_of(dir.path());
    // What the second run makes in a folder of its own.
    TempDir alone;
    prepare(alone);
    write_file(alone.file("second.txt"), c.second);
    ASSERT_EQ(run_filter(alone.path(), "second.txt").status, 0) << err_of(alone.path());
    std::map<std::string, std::string> wanted = out_files(alone);
    for (const std::string& name : others) wanted[name] = "someone else's\n";

    ASSERT_EQ(run_filter(dir.path(), "second.txt").status, 0) << err_of(dir.path());
    EXPECT_EQ(out_files(dir), wanted);
    EXPECT_NE(log_of(dir.path()).find("|||| " + std::to_string(c.removed) + " stale files of out/case removed.\n"),
              std::string::npos);
    EXPECT_EQ(inspect_check(dir), 0);
  }
}

TEST(OutputSetFaults, EachTypeSetOfAMixedMeshIsCommittedAndClearedOnItsOwn) {
  TempDir dir;
  prepare(dir);
  write_file(dir.file("m.inp"), read_file(source_path("e2e/fixtures/tet_hex.inp")));
  write_file(dir.file("m3.txt"), params("m.inp", 3, "case", "multi_element_type=1\nin_suffix=.bin\n"));
  write_file(dir.file("m2.txt"), params("m.inp", 2, "case", "multi_element_type=1\nin_suffix=.bin\n"));
  // The set of an element type this mesh does not have, left by an
  // earlier run, goes; files of other names stay.
  for (const char* name : {"05-case.mxv", "05-case_0000001_0000001_coord.dat", "05-case_notes.txt"})
    write_file(dir.file(std::string("out/") + name), "earlier\n");
  ASSERT_EQ(run_filter(dir.path(), "m3.txt").status, 0) << err_of(dir.path());
  ASSERT_TRUE(file_exists(dir.file("out/04-case_00003_0000001_0000001.zorml")));
  EXPECT_FALSE(file_exists(dir.file("out/05-case.mxv")));
  EXPECT_FALSE(file_exists(dir.file("out/05-case_0000001_0000001_coord.dat")));
  EXPECT_TRUE(file_exists(dir.file("out/05-case_notes.txt")));
  EXPECT_NE(log_of(dir.path()).find("|||| 2 stale files of out/05-case removed.\n"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("out/05-case.lock")));
  // The second type's pass killed after its first file: the first type's
  // set is already the new one, the second's the earlier one.
  const std::string hex_step3 = read_file(dir.file("out/07-case_00003_0000001_0000001.zorml"));
  ASSERT_FALSE(hex_step3.empty());
  // Files of the tetrahedron pass (geometry, 2 steps, information, kinds),
  // then the commit: the kill comes with the hexahedron pass's first file.
  const int tet_files = 2 + 2 * 2 + 2;
  EXPECT_EQ(
      run_filter(dir.path(), "m2.txt", {"MOXI_THREADS=1", "MOXI_KILL_AT_FILE=" + std::to_string(2 * tet_files + 2)})
          .status,
      128 + 9);
  EXPECT_FALSE(file_exists(dir.file("out/04-case_00003_0000001_0000001.zorml")));
  EXPECT_EQ(inspect_check(dir, "04-case"), 0);
  EXPECT_EQ(read_file(dir.file("out/07-case_00003_0000001_0000001.zorml")), hex_step3);
  EXPECT_EQ(inspect_check(dir, "07-case"), 0);
  ASSERT_EQ(run_filter(dir.path(), "m2.txt").status, 0) << err_of(dir.path());
  EXPECT_FALSE(file_exists(dir.file("out/07-case_00003_0000001_0000001.zorml")));
  for (const std::string& name : list_dir(dir.file("out"))) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  EXPECT_EQ(inspect_check(dir, "07-case"), 0);
}
