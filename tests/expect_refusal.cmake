# Runs the translation check on a fixture and passes only when it refuses it for the
# expected reason.
# usage: cmake -DPYTHON=... -DCHECK=... "-DARGS=a|b" -DEXPECT=regex -P expect_refusal.cmake
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${PYTHON} ${CHECK} ${args} RESULT_VARIABLE rc ERROR_VARIABLE said)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check accepted it")
endif()
if(NOT said MATCHES "${EXPECT}")
  message(FATAL_ERROR "refused, but not for the expected reason: ${said}")
endif()
message(STATUS "refused: ${said}")
