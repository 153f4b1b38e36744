/*
 * Files each command under the length of its name, so the buckets' index is that length and
 * names() lists shorter names first. A pointer from find() may dangle after a later add to the
 * same bucket.
 */
#include "runtime/command_table.hpp"

namespace tessary::runtime {

void CommandTable::add_sync(std::string name, SyncBody body) {
  // Read before the name is moved away. A name of 4 characters needs index 4, so at least 5
  // buckets.
  size_t n = name.size();
  if (by_length_.size() <= n) by_length_.resize(n + 1);
  by_length_[n].push_back(Command{std::move(name), std::move(body), {}});
}

void CommandTable::add_async(std::string name, AsyncBody body) {
  size_t n = name.size();
  if (by_length_.size() <= n) by_length_.resize(n + 1);
  by_length_[n].push_back(Command{std::move(name), {}, std::move(body)});
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  // With duplicate names the one added first wins.
  for (const auto& c : by_length_[name.size()])
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& bucket : by_length_)
    for (const auto& c : bucket) out.push_back(c.name);
  return out;
}

}  // namespace tessary::runtime
