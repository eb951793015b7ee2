# Compile flags shared by every target of the project.
add_library(tessivo_flags INTERFACE)
target_compile_definitions(tessivo_flags INTERFACE
    QT_RESTRICTED_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x060000)
target_compile_options(tessivo_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
# GCC's spelling; clang (the fuzz build) has no such option and would stop on it.
target_compile_options(tessivo_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
# GCC's null-dereference warning needs the data flow that the optimiser works out (unoptimised it
# says nothing), and with it warns on every path through Qt's inline containers and guarded
# pointers that it cannot rule out (an iterator of an empty QHash, a QPointer read again right
# after it was set): what it says depends on what each GCC version inlines, so optimised builds
# leave it out. Clang (the fuzz build) keeps it, and the test release_build_warns_nothing compiles
# the sources where it found real faults as Release does, with it on (tests/scripts/tests.cmake).
target_compile_options(tessivo_flags INTERFACE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-null-dereference>)
# Clang also counts a signal that shares its name with a virtual function of QObject (PgProxy's
# `event`) as hiding it; GCC, the compiler held to -Werror, does not.
target_compile_options(tessivo_flags INTERFACE $<$<CXX_COMPILER_ID:Clang>:-Wno-overloaded-virtual>)
if(TESSIVO_WERROR)
    target_compile_options(tessivo_flags INTERFACE -Werror)
endif()
if(TESSIVO_SANITIZE)
    target_compile_options(tessivo_flags INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tessivo_flags INTERFACE -fsanitize=address,undefined)
endif()
if(TESSIVO_TSAN)
    if(TESSIVO_SANITIZE OR TESSIVO_FUZZ)
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    # GCC's null-dereference warning depends on what the optimiser inlines: at -O1 with the
    # sanitizer's calls in between it warns on paths through QHash and QSharedPointer that the
    # other builds, which keep the warning, show cannot happen.
    target_compile_options(tessivo_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer
        -Wno-null-dereference)
    target_link_options(tessivo_flags INTERFACE -fsanitize=thread)
endif()
if(TESSIVO_FUZZ)
    # Coverage for libFuzzer in every target; only the fuzz targets link its driver.
    target_compile_options(tessivo_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined)
    target_link_options(tessivo_flags INTERFACE -fsanitize=address,undefined)
endif()

# Stricter checks for the core library, which parses bytes sent by peers.
add_library(tessivo_core_flags INTERFACE)
target_compile_options(tessivo_core_flags INTERFACE -Wconversion -Wsign-conversion)
