// Names the calling thread, for debuggers and process listings.
#pragma once

namespace zivav {

// At most 15 characters are kept on Linux.
void setCurrentThreadName(const char* name);

}  // namespace zivav
