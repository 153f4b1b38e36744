#pragma once
// The system's reason for a failed file or process operation, in the user's language.
#include <string>
#include <system_error>

namespace tessary::i18n {

// For the errors people meet with folders and files (missing, a file in the way, no permission,
// read-only or full disk, a name too long or not valid) a translated reason followed by
// " (os error N)"; for any other error the system's own text ("... (os error N)").
std::string os_error_reason(int os_error);
std::string os_error_reason(const std::error_code& ec);

}  // namespace tessary::i18n
