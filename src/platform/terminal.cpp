/*
 * Works on the descriptor beneath a C stream, by platform.
 */
#include "platform/terminal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void WriteBytesAsTheyAre(std::FILE* stream) {
#ifdef _WIN32
    // Text still buffered must go out before the mode changes.
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}
