# Runs clang-format in check mode over every tracked C++ file; its messages name each place it
# would change.
execute_process(COMMAND git ls-files -- "*.cpp" "*.h" WORKING_DIRECTORY ${ROOT}
                OUTPUT_VARIABLE files RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${ROOT}")
endif()
string(REPLACE "\n" ";" files "${files}")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE r ERROR_VARIABLE messages)
list(LENGTH files total)
if(NOT r EQUAL 0)
    message(FATAL_ERROR "Not formatted (run clang-format -i on the files named):\n${messages}")
endif()
message(STATUS "${total} files formatted")
