// Python 3.13 no longer exports this function, which pybind11's inline code
// calls. As a weak reference in every file of both modules it no longer stops
// a 3.13 interpreter from loading them, so the version guard, which runs
// first, can refuse the interpreter with its own message instead of an
// "undefined symbol" error. Every binding file gets it from the build
// (CMakeLists.txt includes it first): one file without it, where the compiler
// keeps the call out of line (a sanitized build), makes the reference strong.
#pragma once

#pragma weak _PyThreadState_UncheckedGet
