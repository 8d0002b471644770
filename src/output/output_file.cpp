#include "output/output_file.h"

#include <cstdio>

#include "frame/filter_log.h"
#include "frame/filter_param.h"

OUT_FILE::~OUT_FILE() {
  if (fp) std::fclose(fp);
}

int out_open(OUT_FILE& f, const std::string& name, bool append) {
  if (f.fp) std::fclose(f.fp);
  f.name = name;
  f.fp = std::fopen(name.c_str(), append ? "ab" : "wb");
  if (!f.fp) {
    filter_log(FILTER_ERR, "can not open %s.\n", name.c_str());
    return 255;
  }
  // Writes reach the file in pieces of the buffer's size: the kernel's cost
  // per write call and per small piece of page cache is paid once a
  // megabyte instead of once per sub-volume block.
  if (!f.buffer) f.buffer = std::make_unique_for_overwrite<char[]>(kOutBufferBytes);
  std::setvbuf(f.fp, f.buffer.get(), _IOFBF, kOutBufferBytes);
  return 0;
}

int out_write(OUT_FILE& f, const void* data, size_t bytes) {
  if (bytes == 0) return 0;
  if (!f.fp || std::fwrite(data, 1, bytes, f.fp) != bytes) {
    filter_log(FILTER_ERR, "can not write %s.\n", f.name.c_str());
    return 255;
  }
  return 0;
}

int out_close(OUT_FILE& f) {
  if (!f.fp) return 0;
  bool flushed = std::fflush(f.fp) == 0;
  bool error = std::ferror(f.fp) != 0;
  bool closed = std::fclose(f.fp) == 0;
  f.fp = nullptr;
  if (!flushed || error || !closed) {
    filter_log(FILTER_ERR, "can not write %s.\n", f.name.c_str());
    return 255;
  }
  return 0;
}

namespace {

// Decimal text of v, zero-padded to at least `width` digits (a wider number
// keeps all its digits).
std::string padded(long v, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", width, v);
  return text;
}

std::string base() { return Fparam.out_dir + "/" + Fparam.out_prefix; }

}  // namespace

std::string volume_name_part(int number, int nvolumes) {
  std::string part = "_";
  part += padded(number, 7);
  part += '_';
  part += padded(nvolumes, 7);
  return part;
}

std::string step_name_part(int step) {
  std::string part = "_";
  part += padded(step, 5);
  return part;
}

std::string zorml_file_name(int step, int number, int nvolumes) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + ".zorml";
}

std::string geom_coord_file_name(int number, int nvolumes) {
  return base() + volume_name_part(number, nvolumes) + "_coord.dat";
}

std::string geom_connect_file_name(int number, int nvolumes) {
  return base() + volume_name_part(number, nvolumes) + "_connect.dat";
}

std::string zorml_value_file_name(int step, int number, int nvolumes) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + "_value.dat";
}

std::string zorml_value_tmp_file_name(int step, int number, int nvolumes, int kind) {
  return base() + step_name_part(step) + volume_name_part(number, nvolumes) + "_value." + padded(kind, 3) +
         ".tmp";
}

std::string group_file_name(int group) { return base() + volume_name_part(group + 1, Fparam.out_num) + ".dat"; }

std::string type2_coord_file_name() { return base() + "_coord.dat"; }

std::string type2_connect_file_name() { return base() + "_connect.dat"; }

std::string type2_value_file_name(int step) { return base() + step_name_part(step) + "_value.dat"; }

std::string mxv_file_name() { return base() + ".mxv"; }
