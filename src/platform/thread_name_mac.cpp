/*
 * On macOS pthread_setname_np takes only the name and names the calling thread.
 */
#include <pthread.h>

#include "platform/thread_name.hpp"

namespace zivav {

void setCurrentThreadName(const char* name) {
    pthread_setname_np(name);
}

}  // namespace zivav
