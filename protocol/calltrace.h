#pragma once
// Call tracing for start-up measurements: a process-wide observer of the RPC client's calls.

#include <string_view>

namespace zelvora {

/// Told when a call of any Client in the process is sent and when it is answered or failed:
/// the endpoint group, the method (read from the call's arguments) and which of the two it is.
using CallTrace = void (*)(std::string_view endpoint, std::string_view method, bool finished);

/// Installs the observer (nullptr removes it). Set it before calls run; unset by default.
void setCallTrace(CallTrace trace);

} // namespace zelvora
