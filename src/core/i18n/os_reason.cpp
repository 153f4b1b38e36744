#include "core/i18n/os_reason.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "base/util/fs.hpp"
#include "core/i18n/messages.hpp"

namespace tessary::i18n {

namespace {

std::string_view reason_key(int os_error) {
  switch (os_error) {
    case ENOENT:
      return "backend.os.notFound";
    case ENOTDIR:
      return "backend.os.notDirectory";
    case EEXIST:
      return "backend.os.exists";
    case EACCES:
    case EPERM:
      return "backend.os.permissionDenied";
    case EROFS:
      return "backend.os.readOnly";
    case ENOSPC:
    case EDQUOT:
      return "backend.os.diskFull";
    case ENAMETOOLONG:
      return "backend.os.nameTooLong";
    case EINVAL:
      return "backend.os.invalidName";
    default:
      return {};
  }
}

}  // namespace

std::string os_error_reason(int os_error) {
  const std::string_view key = reason_key(os_error);
  if (key.empty()) return util::os_error_text(os_error);
  return fmt::format("{} (os error {})", translate_message(key), os_error);
}

std::string os_error_reason(const std::error_code& ec) { return os_error_reason(ec.value()); }

}  // namespace tessary::i18n
