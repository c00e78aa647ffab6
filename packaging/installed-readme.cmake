# The README as installed: the project's README without the parts that only
# hold in the source tree (its run, test and packaging commands, its folders),
# each set off by the lines "<!-- source tree -->" and "<!-- /source tree -->",
# and with the programs named as installed rather than by their path in the
# build. scripts/package.sh checks that what is left names nothing the package
# does not install.
#   cmake -DSOURCE=README.md -DOUTPUT=installed/README.md -P installed-readme.cmake
# The text is cut as one string, not as a CMake list of lines, which would
# break at every semicolon of the prose. Each marker is a whole line: it is
# looked for with the line ends around it, the first line given one too.
cmake_minimum_required(VERSION 3.25)

set(open_marker "\n<!-- source tree -->\n")
set(close_marker "\n<!-- /source tree -->\n")
string(LENGTH "${open_marker}" open_length)
string(LENGTH "${close_marker}" close_length)
file(READ ${SOURCE} rest)
string(PREPEND rest "\n")
set(text "")
while(TRUE)
  string(FIND "${rest}" "${open_marker}" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR kept_length "${open} + 1")
  string(SUBSTRING "${rest}" 0 ${kept_length} kept)
  string(APPEND text "${kept}")
  # The marker's own line end also begins what follows it, so that a marker on
  # the very next line is found.
  math(EXPR inner_start "${open} + ${open_length} - 1")
  string(SUBSTRING "${rest}" ${inner_start} -1 rest)
  string(FIND "${rest}" "${close_marker}" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${SOURCE}: a source tree part is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} part)
  string(FIND "${part}" "${open_marker}" nested)
  if(NOT nested EQUAL -1)
    message(FATAL_ERROR "${SOURCE}: a source tree part opened inside another")
  endif()
  math(EXPR rest_start "${close} + ${close_length} - 1")
  string(SUBSTRING "${rest}" ${rest_start} -1 rest)
endwhile()
string(FIND "${rest}" "${close_marker}" stray_close)
if(NOT stray_close EQUAL -1)
  message(FATAL_ERROR "${SOURCE}: a source tree part closed that was not opened")
endif()
string(APPEND text "${rest}")
string(REGEX REPLACE "build/(app|cli|sim)/(thermo-rtu)" "\\2" text "${text}")
# A part left out between two blank lines leaves both; the README has no run of
# blank lines of its own.
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REGEX REPLACE "^\n+" "" text "${text}")
string(REGEX REPLACE "\n+$" "\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
