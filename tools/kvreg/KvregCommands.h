#pragma once
#include "KvregArguments.h"

#include <ostream>

namespace kvreg {

// Carries out one request; returns the process exit status (0 on success).
int RunRequest(const Request& request, std::ostream& out, std::ostream& errors);

} // namespace kvreg
