/*
 * Names the calling thread through pthreads, which needs the cut name as a null-terminated copy.
 */
#include "util/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace corvane::util {

void name_this_thread(std::string_view name) noexcept {
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace corvane::util
