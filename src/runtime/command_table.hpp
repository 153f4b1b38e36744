#pragma once
// The command table type: a command's name with its synchronous or asynchronous body.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/call.hpp"

namespace tessary::runtime {

// A body answers its success as JSON text, or throws CommandFailure with its failure text.
using SyncBody = std::function<std::string(Call&)>;
using AsyncBody = std::function<boost::asio::awaitable<std::string>(Call&)>;

struct Command {
  std::string name;
  SyncBody sync;    // set for a synchronous command
  AsyncBody async;  // set for an asynchronous command
};

class CommandTable {
 public:
  void add_sync(std::string name, SyncBody body);
  void add_async(std::string name, AsyncBody body);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  // Bucketed by name length; a lookup compares only names of the same length.
  std::vector<std::vector<Command>> by_length_;
};

}  // namespace tessary::runtime
