#pragma once
// Redis key names of the queue, all under one prefix:
//   <prefix>task:<id>            hash: the task and its state
//   <prefix>queue:<q>:pending    list of ids ready to run (FIFO)
//   <prefix>queue:<q>:scheduled  sorted set, score = due time (ms)
//   <prefix>queue:<q>:retry      sorted set, score = next attempt (ms)
//   <prefix>queue:<q>:active     sorted set, score = lease deadline (ms)
//   <prefix>queue:<q>:archived   sorted set, score = time of the last failure
//   <prefix>queue:<q>:wake       list of tokens that wake blocked workers
//   <prefix>server:<id>:wake     tokens that wake one server's workers to stop
#include <string>
#include <string_view>

namespace tools::taskqueue {

class Keys {
 public:
  explicit Keys(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& Prefix() const { return prefix_; }
  std::string TaskPrefix() const { return prefix_ + "task:"; }
  std::string Task(std::string_view id) const { return TaskPrefix().append(id); }
  std::string Pending(std::string_view q) const { return Queue(q, "pending"); }
  std::string Scheduled(std::string_view q) const { return Queue(q, "scheduled"); }
  std::string Retry(std::string_view q) const { return Queue(q, "retry"); }
  std::string Active(std::string_view q) const { return Queue(q, "active"); }
  std::string Archived(std::string_view q) const { return Queue(q, "archived"); }
  std::string Wake(std::string_view q) const { return Queue(q, "wake"); }
  std::string ServerWake(std::string_view server_id) const {
    return prefix_ + "server:" + std::string(server_id) + ":wake";
  }

 private:
  std::string Queue(std::string_view q, std::string_view kind) const {
    std::string k = prefix_ + "queue:";
    k.append(q).append(":").append(kind);
    return k;
  }
  std::string prefix_;
};

}  // namespace tools::taskqueue
