// The backend's words to CUPS: status lines on standard error, one prefix per line.
#pragma once

#include <string>

namespace kolba::backend {

// Writes `text` as CUPS status lines, one prefix per line.
void statusLines(const char* prefix, const std::string& text);

// The variable `name` of the environment, `def` when unset.
std::string envOr(const char* name, const std::string& def = {});

}  // namespace kolba::backend
