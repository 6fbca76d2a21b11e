/*
 * Names the calling thread through the Linux form of pthread_setname_np, which takes the thread to
 * name.
 */
#include <pthread.h>

#include "platform/thread_name.hpp"

namespace zivav {

void setCurrentThreadName(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

}  // namespace zivav
