#include "core/update/switch.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/util/fs.hpp"

namespace tessary::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagedPrefix = ".staged-";
constexpr std::string_view kCurrent = "current";
constexpr std::string_view kCurrentTemp = ".current.tmp";

Result<> os_failure(int err) { return util::failure(util::os_error_text(err), util::FailureKind::os); }

void step(const std::function<void()>& after_step) {
  if (after_step) after_step();
}

// A version folder's name: no separator, not hidden, not `current`.
bool plain_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos && name != kCurrent;
}

}  // namespace

fs::path staged_folder(const fs::path& versions, std::string_view version) {
  return versions / (std::string(kStagedPrefix) + std::string(version));
}

std::optional<std::string> current_version(const fs::path& versions) {
  std::error_code ec;
  auto target = fs::read_symlink(versions / kCurrent, ec);
  if (ec || target.has_parent_path() || !plain_name(target.string())) return std::nullopt;
  return target.string();
}

Result<> point_current_at(const fs::path& versions, std::string_view version, const std::function<void()>& after_step) {
  const fs::path temp = versions / kCurrentTemp;
  if (auto removed = util::remove_path(temp, false); !removed) return removed;
  if (::symlink(std::string(version).c_str(), temp.c_str()) != 0) return os_failure(errno);
  step(after_step);
  if (::rename(temp.c_str(), (versions / kCurrent).c_str()) != 0) {
    const int err = errno;
    util::remove_path_quietly(temp);
    return os_failure(err);
  }
  step(after_step);
  return util::sync_folder(versions);
}

Result<> install_version(const SwitchPlan& plan, const std::function<void()>& after_step) {
  if (!plain_name(plan.version) || plan.version == plan.running)
    return util::failure(fmt::format("version {} cannot be installed beside {}", plan.version, plan.running),
                         util::FailureKind::invalid);
  const fs::path staged = staged_folder(plan.versions, plan.version);
  const fs::path target = plan.versions / plan.version;

  // A folder of the same version left by an earlier attempt that never became current.
  if (auto removed = util::remove_path(staged); !removed) return removed;
  if (current_version(plan.versions) != plan.version)
    if (auto removed = util::remove_path(target); !removed) return removed;
  step(after_step);

  auto unpacked = unpack_folder(plan.archive, plan.folder, staged, plan.limits, after_step);
  if (!unpacked) {
    util::remove_path_quietly(staged);
    return unpacked;
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(staged / "tessary", ec))) {
    util::remove_path_quietly(staged);
    return util::failure(fmt::format("the release archive holds no program in {}", plan.folder),
                         util::FailureKind::invalid);
  }
  step(after_step);

  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int err = errno;
    util::remove_path_quietly(staged);
    return os_failure(err);
  }
  if (auto synced = util::sync_folder(plan.versions); !synced) return synced;
  step(after_step);

  return point_current_at(plan.versions, plan.version, after_step);
}

namespace {

// The entries of `versions` that `pick` chooses, listed before any is removed.
template <typename Pick>
void remove_entries(const fs::path& versions, Pick pick) {
  std::vector<fs::path> chosen;
  std::error_code ec;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec))
    if (pick(it->path().filename().string(), *it)) chosen.push_back(it->path());
  for (const auto& path : chosen) util::remove_path_quietly(path);
}

}  // namespace

void remove_switch_leftovers(const fs::path& versions) {
  remove_entries(versions, [](const std::string& name, const fs::directory_entry&) {
    return name.starts_with(kStagedPrefix) || name == kCurrentTemp;
  });
}

void remove_other_versions(const fs::path& versions) {
  auto keep = current_version(versions);
  if (!keep) return;
  remove_entries(versions, [&](const std::string& name, const fs::directory_entry& entry) {
    std::error_code ec;
    return plain_name(name) && name != *keep && entry.symlink_status(ec).type() == fs::file_type::directory;
  });
}

}  // namespace tessary::update
