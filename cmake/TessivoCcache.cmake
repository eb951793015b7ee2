# ccache as the compiler launcher, when it is installed; included before project().
#
# Every target compiles with a precompiled header, which ccache refuses to cache unless it may
# ignore the header's defines and timestamps (the .gch is new in every build folder). Paths below
# the source root are hashed relative to it and the working folder not at all, so a second clone
# or a new build folder hits what the first one cached. Given here, the settings hold for every
# account and every way of building, not only for those whose ccache.conf says so.
# tests/scripts/ccacheclone.cmake builds a small project with this file in two clones and checks
# that the second one's compiles all come from the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(TESSIVO_CCACHE_LAUNCHER
        ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        "CCACHE_NOHASHDIR=1"
        ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${TESSIVO_CCACHE_LAUNCHER})
    set(CMAKE_C_COMPILER_LAUNCHER ${TESSIVO_CCACHE_LAUNCHER})
endif()
