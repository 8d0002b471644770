#include "output/set_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/filter_log.h"
#include "output/output_names.h"
#include "parallel/loop_pool.h"

namespace {

struct SetState {
  bool active = false;
  std::string stem;  // "DIR/PREFIX"
  std::string dir;   // the folder the files are in
  std::string base;  // the last component of PREFIX
  // No file of the set's names was in the folder at set_begin: every name
  // but the .mxv is free (the lock keeps other runs of the set away), and
  // nothing can be stale.
  bool fresh = false;
  std::mutex mutex;
  // The files written so far, by name with the stem cut off: true for one
  // written under its temporary name (when fresh, the .mxv only).
  std::unordered_map<std::string, bool> files;
};

SetState g_set;

struct HeldLock {
  std::string stem;
  int fd;
};
std::vector<HeldLock> g_locks;

// Files created and renames done, against MOXI_KILL_AT_FILE.
std::atomic<int64_t> g_events{0};
int64_t g_kill_at = 0;

void split_stem(const std::string& stem, std::string& dir, std::string& base) {
  const size_t slash = stem.rfind('/');
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  dir = slash == std::string::npos ? std::string(1, '.') : stem.substr(0, slash == 0 ? 1 : slash);
  base = stem.substr(cut);
}

void count_event() {
  if (g_kill_at > 0 && g_events.fetch_add(1) + 1 == g_kill_at) std::raise(SIGKILL);
}

size_t digits_at(std::string_view s, size_t at) {
  size_t q = at;
  while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
  return q - at;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes from `dir` the entries whose names are `base` followed by a rest
// for which `pick` is true; returns how many went (-1 when the folder can
// not be read, errno set).
template <class Pick>
long long remove_matching(int dfd, const std::string& base, Pick pick) {
  const int listing = ::dup(dfd);
  if (listing < 0) return -1;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return -1;
  }
  ::rewinddir(d);
  std::vector<std::string> doomed;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
    const std::string rest(name.substr(base.size()));
    if (pick(rest)) doomed.emplace_back(name);
  }
  ::closedir(d);
  long long removed = 0;
  // A folder of a matching name stays, as does anything that can not go.
  for (const std::string& name : doomed)
    if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
  return removed;
}

int open_dir(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not open the folder %s.\n", dir.c_str());
    filter_log_reason(err);
  }
  return dfd;
}

void clear_set() {
  g_set.active = false;
  std::unordered_map<std::string, bool>().swap(g_set.files);
}

bool in_set(const std::string& name) {
  return g_set.active && name.size() > g_set.stem.size() && name.compare(0, g_set.stem.size(), g_set.stem) == 0;
}

// Opens `path` to write, never through a symlink: exclusively (the name
// must be free), or, when `exclusive` is false, to append to what is there.
int open_path(const std::string& path, bool exclusive, bool append) {
  return ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0) | (append ? O_APPEND : 0), 0666);
}

// Opens `path`, a file this run may have made already, to write anew (what
// holds the name is removed first) or (`append`) to append to.
int reopen_path(const std::string& path, bool append) {
  int fd = open_path(path, !append, append);
  if (fd < 0 && !append && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = open_path(path, true, false);
  return fd;
}

// True when `name`, a file of the set being written, is its .mxv.
bool is_set_mxv(const std::string& name) { return name.size() - g_set.stem.size() == 4 && ends_with(name, ".mxv"); }

// Renames every file of `rests` (but the .mxv) from its temporary name to
// its name, on several threads when there are many. Returns 0, or 255 after
// naming the first file that could not be renamed.
int rename_files(int dfd, const std::vector<std::string>& rests) {
  const int64_t n = static_cast<int64_t>(rests.size());
  const std::string& base = g_set.base;
  const unsigned k = parallel_chunks(n, 2048);
  std::vector<int64_t> failed(k, -1);
  std::vector<int> failed_errno(k, 0);
  parallel_for_chunks(n, k, [&](int64_t begin, int64_t end, unsigned c) {
    std::string from, to;
    for (int64_t i = begin; i < end; ++i) {
      to = base + rests[static_cast<size_t>(i)];
      from = to + kSetTempSuffix;
      if (::renameat(dfd, from.c_str(), dfd, to.c_str()) != 0) {
        failed[c] = i;
        failed_errno[c] = errno;
        return;
      }
      count_event();
    }
  });
  unsigned first = k;
  for (unsigned c = 0; c < k && first == k; ++c)
    if (failed[c] >= 0) first = c;
  if (first == k) return 0;
  // The files after the one that failed go back to their temporary names,
  // so that the folder holds what a loop in file order would have left.
  for (unsigned c = first + 1; c < k; ++c) {
    const int64_t end = failed[c] >= 0 ? failed[c] : chunk_begin(n, k, c + 1);
    for (int64_t i = chunk_begin(n, k, c); i < end; ++i) {
      const std::string to = base + rests[static_cast<size_t>(i)];
      ::renameat(dfd, to.c_str(), dfd, (to + kSetTempSuffix).c_str());
    }
  }
  {
    const std::string name = g_set.stem + rests[static_cast<size_t>(failed[first])];
    filter_log(FILTER_ERR, "can not rename %s%s to %s.\n", name.c_str(), kSetTempSuffix, name.c_str());
    filter_log_reason(failed_errno[first]);
  }
  return 255;
}

int begin_set(const std::string& stem) {
  clear_set();
  g_set.stem = stem;
  split_stem(stem, g_set.dir, g_set.base);
  g_kill_at = number_from_environment("MOXI_KILL_AT_FILE", 1, int64_t(1) << 40);
  const int dfd = open_dir(g_set.dir);
  if (dfd < 0) return 255;
  long long present = 0;
  const long long removed = remove_matching(dfd, g_set.base, [&](const std::string& rest) {
    if (!set_name_matches(rest)) return false;
    ++present;
    return ends_with(rest, kSetTempSuffix);
  });
  ::close(dfd);
  g_set.fresh = removed >= 0 && present == removed;
  if (removed > 0)
    filter_log(FILTER_LOG, "|||| %lld temporary files of an unfinished run of %s removed.\n", removed, stem.c_str());
  g_set.active = true;
  return 0;
}

int commit_set() {
  g_set.active = false;
  const int dfd = open_dir(g_set.dir);
  if (dfd < 0) return 255;
  std::vector<std::string> rests;
  bool has_mxv = false;
  for (const auto& [r, temporary] : g_set.files) {
    if (r == ".mxv")
      has_mxv = true;
    else if (temporary)
      rests.push_back(r);
  }
  std::sort(rests.begin(), rests.end());
  const std::string mxv = g_set.base + ".mxv";
  const std::string mxv_name = g_set.stem + ".mxv";
  int rc = 0;
  // An old .mxv that no new one replaces is a stale file too.
  long long stale = 0;
  if (::unlinkat(dfd, mxv.c_str(), 0) == 0) {
    if (!has_mxv) stale = 1;
  } else if (errno != ENOENT) {
    const int err = errno;
    filter_log(FILTER_ERR, "can not remove %s.\n", mxv_name.c_str());
    filter_log_reason(err);
    rc = 255;
  }
  count_event();
  if (rc == 0) rc = rename_files(dfd, rests);
  if (rc == 0 && has_mxv) {
    const std::string from = mxv + kSetTempSuffix;
    if (::renameat(dfd, from.c_str(), dfd, mxv.c_str()) != 0) {
      const int err = errno;
      filter_log(FILTER_ERR, "can not rename %s%s to %s.\n", mxv_name.c_str(), kSetTempSuffix, mxv_name.c_str());
      filter_log_reason(err);
      rc = 255;
    }
    count_event();
  }
  if (rc == 0 && g_set.fresh) {
    filter_log(FILTER_LOG, "|||| %lld stale files of %s removed.\n", stale, g_set.stem.c_str());
  } else if (rc == 0) {
    const std::unordered_map<std::string, bool>& kept = g_set.files;
    const long long removed = remove_matching(
        dfd, g_set.base, [&](const std::string& rest) { return set_name_matches(rest) && kept.count(rest) == 0; });
    if (removed < 0) {
      const int err = errno;
      filter_log(FILTER_ERR, "can not read the folder %s.\n", g_set.dir.c_str());
      filter_log_reason(err);
      rc = 255;
    } else {
      filter_log(FILTER_LOG, "|||| %lld stale files of %s removed.\n", stale + removed, g_set.stem.c_str());
    }
  }
  ::close(dfd);
  return rc;
}

}  // namespace

std::string output_stem() { return conversion_names().stem; }

bool set_name_matches(const std::string& rest_in) {
  std::string_view r(rest_in);
  if (ends_with(r, kSetTempSuffix)) r.remove_suffix(std::strlen(kSetTempSuffix));
  if (r == ".mxv" || r == ".kinds.json" || r == "_coord.dat" || r == "_connect.dat") return true;
  size_t width[3] = {0, 0, 0};
  int fields = 0;
  size_t p = 0;
  while (fields < 3 && p < r.size() && r[p] == '_') {
    const size_t w = digits_at(r, p + 1);
    if (w == 0) break;
    width[fields++] = w;
    p += 1 + w;
  }
  const std::string_view tail = r.substr(p);
  switch (fields) {
    case 1:
      return width[0] >= 5 && tail == "_value.dat";
    case 2:
      return width[0] >= 7 && width[1] >= 7 && (tail == ".dat" || tail == "_coord.dat" || tail == "_connect.dat");
    case 3: {
      if (width[0] < 5 || width[1] < 7 || width[2] < 7) return false;
      if (tail == ".zorml" || tail == "_value.dat") return true;
      constexpr std::string_view kTmpHead = "_value.";
      if (tail.size() < kTmpHead.size() || tail.substr(0, kTmpHead.size()) != kTmpHead) return false;
      const size_t w = digits_at(tail, kTmpHead.size());
      return w >= 3 && tail.substr(kTmpHead.size() + w) == ".tmp";
    }
    default:
      return false;
  }
}

int set_lock(const std::string& stem, bool quiet) {
  for (const HeldLock& held : g_locks)
    if (held.stem == stem) return 0;
  std::string dir, base;
  split_stem(stem, dir, base);
  const std::string name = stem + ".lock";
  // The lock file goes when its run ends, removed while still locked: a
  // lock won on a file no longer under that name is let go and taken anew.
  int fd = -1;
  for (;;) {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (quiet) return 1;
      const int err = errno;
      filter_log(FILTER_ERR, "can not open %s, the lock file of output set %s in %s.\n", name.c_str(), base.c_str(),
                 dir.c_str());
      filter_log_reason(err);
      return 1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (quiet) return 1;
      if (err == EWOULDBLOCK) {
        filter_log(FILTER_ERR, "output set %s in %s is being written by another run.\n", base.c_str(), dir.c_str());
      } else {
        filter_log(FILTER_ERR, "can not lock %s, the lock file of output set %s in %s.\n", name.c_str(), base.c_str(),
                   dir.c_str());
        filter_log_reason(err);
      }
      return 1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      break;
    ::close(fd);
  }
  g_locks.push_back({stem, fd});
  return 0;
}

int set_begin(const std::string& stem) {
  try {
    return begin_set(stem);
  } catch (const std::bad_alloc&) {
    clear_set();
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", stem.c_str());
    return 255;
  }
}

int set_commit() {
  if (!g_set.active) return 0;
  try {
    const int rc = commit_set();
    clear_set();
    return rc;
  } catch (const std::bad_alloc&) {
    const std::string stem = g_set.stem;
    clear_set();
    filter_log(FILTER_ERR, "can not allocate memory(%s).\n", stem.c_str());
    return 255;
  }
}

std::string set_file_path(const std::string& name) {
  if (!in_set(name)) return name;
  if (g_set.fresh) return is_set_mxv(name) ? name + kSetTempSuffix : name;
  std::lock_guard<std::mutex> hold(g_set.mutex);
  const auto it = g_set.files.find(name.substr(g_set.stem.size()));
  if (it != g_set.files.end() && !it->second) return name;
  return name + kSetTempSuffix;
}

int set_open(const std::string& name, bool append) {
  if (!in_set(name)) return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (g_set.fresh && !is_set_mxv(name)) {
    // Every name is free, or holds a file this run made.
    const int fd = reopen_path(name, append);
    if (fd >= 0 && !append) count_event();
    return fd;
  }
  const std::string temporary = name + kSetTempSuffix;
  try {
    const std::string rest = name.substr(g_set.stem.size());
    int known = -1;  // -1: not made yet, 0: under its name, 1: under its temporary name
    {
      std::lock_guard<std::mutex> hold(g_set.mutex);
      const auto it = g_set.files.find(rest);
      if (it != g_set.files.end()) known = it->second ? 1 : 0;
    }
    if (known >= 0) {
      // A file this run made: made anew, or appended to.
      return reopen_path(known ? temporary : name, append);
    }
    // A name no file holds is written as it is: nothing of an earlier set
    // is touched. A taken name (an earlier set's file, a link, anything)
    // goes under the temporary name until the commit; so does the
    // information file, which is put in place last.
    bool under_temporary = rest == ".mxv";
    int fd = -1;
    if (!under_temporary) {
      fd = open_path(name, true, append);
      if (fd < 0) {
        if (errno != EEXIST) return -1;
        under_temporary = true;
      }
    }
    if (under_temporary) {
      // What holds the temporary name is a leftover of this run's own:
      // set_begin removed the others. What can not be removed (a folder,
      // say) gives the reason.
      fd = open_path(temporary, true, append);
      if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = open_path(temporary, true, append);
      if (fd < 0) return -1;
    }
    try {
      std::lock_guard<std::mutex> hold(g_set.mutex);
      g_set.files.emplace(rest, under_temporary);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      ::unlink((under_temporary ? temporary : name).c_str());
      errno = ENOMEM;
      return -1;
    }
    count_event();
    return fd;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

bool set_writing() { return g_set.active; }

void set_join(const std::string& stem, bool fresh) {
  clear_set();
  g_set.stem = stem;
  split_stem(stem, g_set.dir, g_set.base);
  g_kill_at = number_from_environment("MOXI_KILL_AT_FILE", 1, int64_t(1) << 40);
  g_set.fresh = fresh;
  g_set.active = true;
}

bool set_fresh() { return g_set.active && g_set.fresh; }

bool set_note_file(const std::string& name, bool temporary) {
  // A fresh set keeps no list: its files are under their names.
  if (!in_set(name) || g_set.fresh) return true;
  try {
    std::lock_guard<std::mutex> hold(g_set.mutex);
    g_set.files.emplace(name.substr(g_set.stem.size()), temporary);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A list holds, for each file, '1' (under its temporary name) or '0', its
// name with the stem cut off, and a NUL byte.
bool set_list_files(std::vector<char>& list) {
  list.clear();
  try {
    std::lock_guard<std::mutex> hold(g_set.mutex);
    size_t bytes = 0;
    for (const auto& entry : g_set.files) bytes += entry.first.size() + 2;
    list.reserve(bytes);
    for (const auto& [rest, temporary] : g_set.files) {
      list.push_back(temporary ? '1' : '0');
      list.insert(list.end(), rest.begin(), rest.end());
      list.push_back('\0');
    }
  } catch (const std::bad_alloc&) {
    std::vector<char>().swap(list);
    return false;
  }
  return true;
}

bool set_add_files(const std::vector<char>& list) {
  try {
    std::lock_guard<std::mutex> hold(g_set.mutex);
    size_t at = 0;
    while (at < list.size()) {
      const char flag = list[at];
      const auto end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at) + 1, list.end(), '\0');
      if ((flag != '0' && flag != '1') || end == list.end()) return false;
      const size_t from = at + 1, to = static_cast<size_t>(end - list.begin());
      if (to == from) return false;
      g_set.files.emplace(std::string(list.data() + from, to - from), flag == '1');
      at = to + 1;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int set_remove(const std::string& stem) {
  const int rc = set_begin(stem);
  if (rc != 0 || !g_set.fresh) return rc == 0 ? set_commit() : rc;
  clear_set();
  return 0;
}

void set_abandon() { clear_set(); }

void set_release() {
  clear_set();
  for (const HeldLock& held : g_locks) {
    ::unlink((held.stem + ".lock").c_str());
    ::close(held.fd);
  }
  g_locks.clear();
}
