# cmake -DCOMPILE_COMMANDS=<build>/compile_commands.json -DSOURCES=<file;...> -P optimisedwarnings.cmake
# Some warnings come only from the optimiser: -Wnull-dereference, for one, needs the data flow
# that -O2 works out, so the Debug build that the tests hold to -Werror never sees them. Optimised
# builds leave that one out (cmake/TessivoFlags.cmake says why); the sources where it found real
# faults are held to it here. Each of SOURCES (paths below the source root) is compiled again as
# this build compiles it, but optimised as Release is, without the sanitizers and with
# -Wnull-dereference on, every warning an error; the object is thrown away.

file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(failed "")
foreach(source IN LISTS SOURCES)
    set(command "")
    foreach(i RANGE ${last})
        string(JSON file GET "${commands}" ${i} file)
        if(file MATCHES "/${source}$")
            string(JSON command GET "${commands}" ${i} command)
            string(JSON directory GET "${commands}" ${i} directory)
            break()
        endif()
    endforeach()
    if(NOT command)
        message(FATAL_ERROR "${source}: not compiled by this build")
    endif()
    separate_arguments(words UNIX_COMMAND "${command}")
    # The precompiled header was made for the Debug build: the compiler reads the header itself.
    set(args "")
    set(skip_next FALSE)
    foreach(word IN LISTS words)
        if(skip_next)
            set(skip_next FALSE)
        elseif(word STREQUAL "-o")
            set(skip_next TRUE)
        elseif(NOT word MATCHES "^(-g|-O[0-3sg]?|-fsanitize=.*|-fno-sanitize-recover=.*|-Winvalid-pch|-Wno-null-dereference)$")
            list(APPEND args "${word}")
        endif()
    endforeach()
    execute_process(COMMAND ${args} -O2 -DNDEBUG -Wnull-dereference -Werror -o /dev/null
        WORKING_DIRECTORY "${directory}"
        RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE errors)
    if(NOT result EQUAL 0)
        message("${errors}")
        list(APPEND failed "${source}")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "optimised as Release is, these warn: ${failed}")
endif()
message(STATUS "optimised as Release is, no warning: ${SOURCES}")
