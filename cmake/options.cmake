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

# The libraries, which handle outside input, are held to more: no name that hides another, no
# class deleted through a base without a virtual destructor, no C cast; and dnswire, where bytes
# and lengths change width, to no silent narrowing or change of sign.
add_library(yamldns_library_warnings INTERFACE)
target_compile_options(yamldns_library_warnings INTERFACE -Wshadow -Wnon-virtual-dtor
                       -Wold-style-cast)
add_library(yamldns_byte_warnings INTERFACE)
target_compile_options(yamldns_byte_warnings INTERFACE -Wconversion -Wsign-conversion)

# Called once every folder under lib/ has been added: gives each of their compiled targets the
# library warnings, and dnswire the byte warnings too.
function(yamldns_hold_libraries_to_library_warnings)
  file(GLOB lib_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/lib/*)
  foreach(dir ${lib_dirs})
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${target} PRIVATE yamldns_library_warnings)
      endif()
    endforeach()
  endforeach()
  target_link_libraries(dnswire PRIVATE yamldns_byte_warnings)
endfunction()
