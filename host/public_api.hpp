// public_api.hpp - compiled ahead of every source of the host library (-include).
//
// The library builds with hidden visibility; what its public headers declare
// keeps default visibility, so that the shared library exports exactly that
// (kva_host.map then drops the standard library's template instances).
#pragma GCC visibility push(default)
#include "kva/host.h"
#include "kva/host.hpp"
#include "kva/utf.hpp"
#include "kva/version.h"
#pragma GCC visibility pop
