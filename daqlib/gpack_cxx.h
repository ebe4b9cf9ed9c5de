// The handle interface as the library's own C++ code and its tests use it:
// EventHdr, TargetType, EventType and FileModes are the stream classes' own
// types, not the plain copies that gpack.h gives clients. Not installed: the
// stream classes are C++20.
#pragma once

#include "datastream.h"
#include "filestream.h"

#define KEP_GPACK_CXX_TYPES 1
#include "gpack.h"
