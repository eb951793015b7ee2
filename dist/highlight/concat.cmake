# cmake -DPRELUDE=... -DSCRIPT=... -DOUTPUT=... -P concat.cmake: writes the prelude followed by the
# highlighter script into OUTPUT.
file(READ "${PRELUDE}" prelude)
file(READ "${SCRIPT}" script)
file(WRITE "${OUTPUT}.tmp" "${prelude}\n${script}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
