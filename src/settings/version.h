#pragma once

// The program's version ("6.1.0"), generated from the project() call of the top CMakeLists.txt,
// its one source. Language files must declare its first three characters.
extern const char kProgramVersion[];

// The word size of the program that the update check reports, so that the answer offers the
// matching build.
inline constexpr int kProgramBits = 64;
