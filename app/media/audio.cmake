# zelvora_audio: the in-app audio cutters (pure byte functions in audiotrimming, fuzzed and
# benchmarked on their own) and the AudioSelector operations that cut picked files.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent)
find_package(QCoro6 REQUIRED COMPONENTS Core)

add_library(zelvora_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audiotrimming.h
  ${CMAKE_CURRENT_LIST_DIR}/audiotrimming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audioselector.h
  ${CMAKE_CURRENT_LIST_DIR}/audioselector.cpp
)
# Includes are rooted at app/ ("media/audiotrimming.h"), as in the rest of the client.
target_include_directories(zelvora_audio PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(zelvora_audio PUBLIC Qt6::Core QCoro6::Core PRIVATE Qt6::Concurrent)
if(COMMAND zelvora_warnings)
  zelvora_warnings(zelvora_audio)
endif()

# In the fuzz-only build the library is compiled with the fuzzers' coverage instrumentation and
# AddressSanitizer, so that the fuzzers see inside the cutters.
if(ZELVORA_FUZZ_ONLY AND ZELVORA_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(zelvora_audio PRIVATE -fsanitize=fuzzer-no-link,address)
  target_link_options(zelvora_audio INTERFACE -fsanitize=address)
endif()
