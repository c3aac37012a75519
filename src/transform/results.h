// Result codes shared by the transformation routines.
// Callers test only the sign: negative means the routine stopped at its first failure.
#pragma once

enum TransformResult : int {
    kFieldNotAdded = -1,   // a field definition could not be added to the target
    kValueNotCopied = -2,  // a value could not be read from the source or written to the target
    kOutOfMemory = -3,     // the value table could not grow
    kCodeRefused = -4,     // a coding's translation refused a value (it says why itself)
};
