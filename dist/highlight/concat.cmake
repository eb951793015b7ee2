# cmake -DPRELUDE=... -DSCRIPT=... -DOUTPUT=... -P concat.cmake: writes the prelude followed by the
# highlighter script into OUTPUT.
#
# Only the SQL grammar is ever used, and every editor evaluates the whole script when it is built:
# the packaged script's other 185 grammars are a megabyte of source parsed for nothing each time.
# When the script has the packaged layout (the core, then one "hljs.registerLanguage(" block per
# grammar, each starting a line), only the core and the SQL block are kept; otherwise all of it.
file(READ "${PRELUDE}" prelude)
file(READ "${SCRIPT}" script)
set(marker "\nhljs.registerLanguage(")
string(FIND "${script}" "${marker}" first)
string(FIND "${script}" "${marker}'sql'," sql)
if(first GREATER -1 AND sql GREATER -1)
    string(SUBSTRING "${script}" 0 ${first} core)
    string(SUBSTRING "${script}" ${sql} -1 rest)
    string(SUBSTRING "${rest}" 1 -1 afterStart)
    string(FIND "${afterStart}" "${marker}" next)
    if(next GREATER -1)
        math(EXPR length "${next} + 1")
        string(SUBSTRING "${rest}" 0 ${length} rest)
    endif()
    set(script "${core}${rest}\n")
endif()
file(WRITE "${OUTPUT}.tmp" "${prelude}\n${script}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
