// The computer's name as people know it, for the Bonjour service and the TVs.
#pragma once

#include <string>

namespace zivav {

// Linux: PRETTY_HOSTNAME of /etc/machine-info, else the host name; macOS: the
// computer name. "Mac" when the system reports none.
std::string computerName();

}  // namespace zivav
