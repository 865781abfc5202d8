# Fails when a translation file has an entry that is not finished.
# usage: cmake -DTS=file.ts -P check_translations.cmake
file(READ "${TS}" ts)
string(REGEX MATCHALL "<translation type=\"(unfinished|vanished|obsolete)\"" left "${ts}")
list(LENGTH left count)
if(count GREATER 0)
  message(FATAL_ERROR "${TS}: ${count} translation(s) not finished")
endif()
