#pragma once

// The program's version ("6.1.0"), generated from the project() call of the top CMakeLists.txt,
// its one source. Language files must declare its first three characters.
extern const char kProgramVersion[];
