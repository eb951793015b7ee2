# cmake -DTESSIVO_ROOT=<source root> -DWORK=<empty folder> -P ccacheclone.cmake
# The compiler cache as a second clone meets it: a small project that takes its launcher from
# cmake/TessivoCcache.cmake and compiles with a precompiled header, as every target here does, is
# built in one clone and then in a second one beside it, each in its own build folder, with a cache
# of the check's own. Every compile of the second clone must come from the cache. Without the
# launcher's settings ccache counts every compile that uses the precompiled header as
# "could not use precompiled header", and a second clone's debug information holds its own
# folder, so nothing hits.

find_program(CCACHE ccache)
if(NOT CCACHE)
    message(FATAL_ERROR "ccache: not installed (the package ccache)")
endif()

file(REMOVE_RECURSE "${WORK}")
foreach(clone first second)
    set(root "${WORK}/${clone}")
    file(WRITE "${root}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
include(\"${TESSIVO_ROOT}/cmake/TessivoCcache.cmake\")
project(Clone CXX)
add_library(clone STATIC a.cpp b.cpp)
target_precompile_headers(clone PRIVATE pch.h)
")
    file(WRITE "${root}/pch.h" "#include <map>\n#include <string>\n#include <vector>\n")
    file(WRITE "${root}/a.cpp" "int a() { std::vector<int> v {1}; return v.front(); }\n")
    file(WRITE "${root}/b.cpp" "int b() { return int(std::string(\"b\").size()); }\n")
endforeach()

set(ENV{CCACHE_DIR} "${WORK}/cache")
# The check's settings only: no ccache.conf of the machine or the account is read.
set(ENV{CCACHE_CONFIGPATH} "${WORK}/ccache.conf")
file(WRITE "${WORK}/ccache.conf" "")

# Builds `clone` in Debug (debug information names the build folder) and leaves ccache's
# counters of that build in `stats`.
function(build clone stats)
    execute_process(COMMAND ${CCACHE} --zero-stats OUTPUT_QUIET)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${WORK}/${clone}" -B "${WORK}/${clone}/build" -G Ninja
            -DCMAKE_BUILD_TYPE=Debug
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/${clone}/build"
        COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
    execute_process(COMMAND ${CCACHE} --print-stats OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
    set(${stats} "${out}" PARENT_SCOPE)
endfunction()

# The counter `key` of ccache --print-stats output `stats`.
function(counter stats key result)
    string(REGEX MATCH "(^|\n)${key}\t([0-9]+)" found "${stats}")
    if(NOT found)
        message(FATAL_ERROR "ccache --print-stats has no ${key}")
    endif()
    set(${result} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

build(first stats)
build(second stats)
# The header itself and the two sources.
set(compiles 3)
counter("${stats}" direct_cache_hit direct)
counter("${stats}" preprocessed_cache_hit preprocessed)
counter("${stats}" could_not_use_precompiled_header pch)
math(EXPR hits "${direct} + ${preprocessed}")
if(NOT hits EQUAL compiles)
    message(FATAL_ERROR "ccache: the second clone took ${hits} of its ${compiles} compiles from "
        "the cache (${pch} could not use the precompiled header)")
endif()
message(STATUS "ccache: the second clone took all ${compiles} compiles from the cache")
file(REMOVE_RECURSE "${WORK}")
