// The Linux form of naming a thread.
#include <pthread.h>

#include "core/named_thread.hpp"

namespace slatewise {

void name_system_thread(const std::string& name) {
    // The kernel keeps at most 15 bytes of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace slatewise
