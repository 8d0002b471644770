#include "input/ucd/ucd_control.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "state/mesh_state.h"

char m_ucd_mode = 0;
UcdTextFile m_inp_file;

namespace {

constexpr size_t kChunk = 1 << 20;
std::string g_missing_label;

}  // namespace

bool UcdTextFile::open(const std::string& path) {
  close();
  fp_ = std::fopen(path.c_str(), "rb");
  if (!fp_) return false;
  size_ = 0;
  if (std::fseek(fp_, 0, SEEK_END) == 0) {
    long n = std::ftell(fp_);
    if (n > 0) size_ = n;
  }
  if (std::fseek(fp_, 0, SEEK_SET) != 0) {
    close();
    return false;
  }
  if (buf_.size() < kChunk) buf_.resize(kChunk);
  restart();
  return true;
}

void UcdTextFile::restart() {
  pos_ = end_ = 0;
  eof_ = false;
  line_no_ = 0;
  consumed_ = 0;
}

void UcdTextFile::close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  restart();
}

bool UcdTextFile::rewind() {
  if (!fp_) return false;
  if (std::fseek(fp_, 0, SEEK_SET) != 0) return false;
  restart();
  return true;
}

bool UcdTextFile::next_line(std::string_view& line) {
  if (!fp_) return false;
  size_t scan = pos_;
  for (;;) {
    const char* base = buf_.data();
    const void* nl = scan < end_ ? std::memchr(base + scan, '\n', end_ - scan) : nullptr;
    if (nl) {
      size_t at = static_cast<const char*>(nl) - base;
      line = std::string_view(base + pos_, at - pos_);
      consumed_ += static_cast<int64_t>(at + 1 - pos_);
      pos_ = at + 1;
      ++line_no_;
      return true;
    }
    if (eof_) {
      if (pos_ == end_) return false;
      line = std::string_view(base + pos_, end_ - pos_);
      consumed_ += static_cast<int64_t>(end_ - pos_);
      pos_ = end_;
      ++line_no_;
      return true;
    }
    // Keep the unfinished line at the front and fill the rest of the buffer;
    // a line longer than the buffer doubles it.
    size_t kept = end_ - pos_;
    if (pos_ > 0) {
      std::memmove(buf_.data(), base + pos_, kept);
      pos_ = 0;
      end_ = kept;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    scan = end_;
    size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, fp_);
    end_ += got;
    if (got == 0) eof_ = true;
  }
}

bool UcdTextFile::next_significant(std::string_view& line) {
  while (next_line(line)) {
    if (!line.empty() && line[0] != '#') return true;
  }
  return false;
}

int ucd_split(std::string_view line, std::string_view* fields, int max_fields) {
  const char* p = line.data();
  const char* const end = p + line.size();
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  int n = 0;
  while (n < max_fields) {
    while (p < end && is_sep(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && !is_sep(*p)) ++p;
    fields[n++] = std::string_view(start, static_cast<size_t>(p - start));
  }
  return n;
}

bool ucd_int(std::string_view field, int& value) {
  const char* p = field.data();
  const char* e = p + field.size();
  if (p < e && *p == '+') ++p;
  long long v = 0;
  auto r = std::from_chars(p, e, v);
  if (r.ec == std::errc::invalid_argument) {
    value = 0;
    return true;
  }
  if (r.ec == std::errc::result_out_of_range || v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int>(v);
  return true;
}

double ucd_real(std::string_view field) {
  const char* p = field.data();
  const char* e = p + field.size();
  if (p < e && *p == '+') ++p;
  double v = 0.0;
  auto r = std::from_chars(p, e, v);
  if (r.ec == std::errc()) return v;
  if (r.ec == std::errc::invalid_argument) return 0.0;
  // Out of range: let the C library give its overflow or underflow value.
  char tmp[128];
  size_t n = field.size() < sizeof tmp - 1 ? field.size() : sizeof tmp - 1;
  std::memcpy(tmp, field.data(), n);
  tmp[n] = '\0';
  return std::strtod(tmp, nullptr);
}

namespace {

// Mode keywords are tested in this order, so "data" wins over "geom".
int mode_of(std::string_view line) {
  if (line.find("data_geom") != std::string_view::npos) return UCD_DATA_GEOM;
  if (line.find("data") != std::string_view::npos) return UCD_DATA;
  if (line.find("geom") != std::string_view::npos) return UCD_GEOM;
  return 0;
}

int line_int(std::string_view line) {
  std::string_view f[1];
  int v = 0;
  if (ucd_split(line, f, 1) == 1 && ucd_int(f[0], v)) return v;
  return 0;
}

}  // namespace

int read_ucd_inp_file() {
  filename = Fparam.in_dir + "/" + Fparam.ucd_inp;
  g_missing_label.clear();
  if (!m_inp_file.open(filename)) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  Fparam.nstep = 1;
  m_ucd_mode = 0;
  m_ucdbin = 0;

  std::string_view line;
  if (m_inp_file.next_significant(line) && mode_of(line) != 0) {
    filter_log(FILTER_ERR, "Not support ucd-binary by avsinp-file : %s\n", filename.c_str());
    m_ucdbin = 1;
    m_inp_file.close();
    return 255;
  }
  if (!m_inp_file.rewind()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    m_inp_file.close();
    return 255;
  }
  if (m_inp_file.next_significant(line)) {
    int steps = line_int(line);
    Fparam.nstep = steps;
    if (m_inp_file.next_significant(line)) {
      int mode = mode_of(line);
      if (mode != 0) m_ucd_mode = static_cast<char>(mode);
    }
  }
  return 0;
}

int seek_ucd_ascii_step(int step) {
  if (!m_inp_file.is_open()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  std::string label = "step" + std::to_string(step);
  std::string_view line;
  while (m_inp_file.next_significant(line)) {
    if (line.find(label) != std::string_view::npos) {
      g_missing_label.clear();
      return 0;
    }
  }
  g_missing_label = label;
  return 0;
}

int skip_ucd_ascii_geom() {
  if (!m_inp_file.is_open()) return 255;
  std::string_view line;
  long long nodes = 0, cells = 0;
  if (m_inp_file.next_significant(line)) {
    std::string_view f[2];
    int n = ucd_split(line, f, 2);
    int v = 0;
    if (n >= 1 && ucd_int(f[0], v)) nodes = v;
    if (n >= 2 && ucd_int(f[1], v)) cells = v;
  }
  long long want = nodes + cells;
  long long seen = 0;
  while (seen < want && m_inp_file.next_significant(line)) ++seen;
  // A block that declares no lines reads on to the end of the file.
  if (want <= 0)
    while (m_inp_file.next_significant(line)) {
    }
  return 0;
}

int rewind_ucd_inp_file() {
  if (!m_inp_file.is_open() || !m_inp_file.rewind()) {
    filter_log(FILTER_ERR, "Can't open file : %s\n", filename.c_str());
    return 255;
  }
  return 0;
}

void close_ucd_inp_file() {
  m_inp_file.close();
  g_missing_label.clear();
}

const std::string& ucd_missing_step_label() { return g_missing_label; }
