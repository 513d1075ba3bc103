# Warnings and sanitizers as INTERFACE targets, linked by every target of the project.
add_library(yamldns_warnings INTERFACE)
target_compile_options(yamldns_warnings INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports std::string and std::vector internals at -O2 as overlapping or out-of-bounds
  # copies (false positives fixed in g++ 13); they would bury real warnings.
  target_compile_options(yamldns_warnings INTERFACE -Wno-restrict -Wno-array-bounds
                         -Wno-stringop-overread -Wno-stringop-overflow)
  if(YAMLDNS_SANITIZE)
    # Under the sanitizers it also takes std::regex's std::function members for uninitialized.
    target_compile_options(yamldns_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# CI turns warnings into errors so that none comes back; plain builds leave it off, so a newer
# compiler's new warnings do not stop them.
option(YAMLDNS_WERROR "Treat compiler warnings as errors" OFF)
if(YAMLDNS_WERROR)
  target_compile_options(yamldns_warnings INTERFACE -Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND YAMLDNS_SANITIZE MATCHES "thread")
  # Asio's fenced blocks around handler calls use atomic_thread_fence, which TSan does not
  # model; the scheduler's own locks, which it does see, already order those handlers.
  target_compile_options(yamldns_warnings INTERFACE -Wno-tsan)
endif()

add_library(yamldns_sanitizers INTERFACE)
if(YAMLDNS_SANITIZE)
  target_compile_options(yamldns_sanitizers INTERFACE -fsanitize=${YAMLDNS_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(yamldns_sanitizers INTERFACE -fsanitize=${YAMLDNS_SANITIZE})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit coroutines instrumented both for coverage and -fsanitize=function
  # ("Cannot represent a difference across sections"): leave that one check out everywhere.
  set(clang_coroutine_fix -fno-sanitize=function)
endif()
if(YAMLDNS_FUZZ)
  # Every library is instrumented for coverage; only the fuzz executables link the fuzzer main.
  target_compile_options(yamldns_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         ${clang_coroutine_fix})
  target_link_options(yamldns_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(yamldns_options INTERFACE)
target_link_libraries(yamldns_options INTERFACE yamldns_warnings yamldns_sanitizers)
