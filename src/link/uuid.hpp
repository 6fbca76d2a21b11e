// Random (version 4) UUIDs in their 36-character upper-case form.
#pragma once

#include <string>

namespace zivav {

std::string randomUUID();

}  // namespace zivav
