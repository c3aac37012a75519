// Whether a stream is an interactive terminal (a console on Windows), and writing bytes to
// it as they are.
#pragma once

#include <cstdio>

bool IsTerminal(std::FILE* stream);

// Makes `stream` pass bytes as they are: Windows' C library otherwise writes every line feed
// to standard output as CR LF, also one inside a value. Nothing to do on POSIX systems.
void WriteBytesAsTheyAre(std::FILE* stream);
