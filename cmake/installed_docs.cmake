# Makes the documents of the installed tree (cmake -P, with SOURCE_DIR and
# OUT_DIR set):
#  - README.md without the parts that only make sense in a source tree
#    (between "<!-- source tree -->" and "<!-- end source tree -->") and
#    with the programs called by their installed names;
#  - copyright, the Debian copyright file, from LICENSE.
cmake_minimum_required(VERSION 3.20)
file(READ ${SOURCE_DIR}/README.md readme)
set(begin_mark "<!-- source tree -->")
set(end_mark "<!-- end source tree -->")
string(LENGTH "${end_mark}" end_length)
while(TRUE)
  string(FIND "${readme}" "${begin_mark}" b)
  string(FIND "${readme}" "${end_mark}" e)
  if(b EQUAL -1 AND e EQUAL -1)
    break()
  endif()
  if(b EQUAL -1 OR e LESS b)
    message(FATAL_ERROR "README.md: a source-tree marker without its pair")
  endif()
  math(EXPR after "${e} + ${end_length}")
  string(SUBSTRING "${readme}" ${after} -1 rest)
  # A part that ends its line takes the line end with it.
  string(REGEX REPLACE "^\n" "" rest "${rest}")
  string(SUBSTRING "${readme}" 0 ${b} head)
  set(readme "${head}${rest}")
endwhile()
string(REPLACE "build/moxi_filter" "moxi_filter" readme "${readme}")
string(REPLACE "build/moxi_inspect" "moxi_inspect" readme "${readme}")
file(WRITE ${OUT_DIR}/README.md "${readme}")

file(READ ${SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "\n\n" "\n.\n" body "${license}")
string(REGEX REPLACE "\n" "\n " body "${body}")
string(REGEX REPLACE "\n $" "\n" body "${body}")
file(WRITE ${OUT_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: moxi_filter\n"
  "Comment: the text of the licence is the project's LICENSE file.\n"
  "\n"
  "Files: *\n"
  "Copyright: the moxi_filter developers\n"
  "License: BSD-3-Clause\n"
  " ${body}")
