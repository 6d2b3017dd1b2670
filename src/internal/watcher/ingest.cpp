// The size-stable wait and the ingest of description files, over the
// pending-ingest queue: one record per path, however many events name it.
#include <algorithm>
#include <set>
#include <shared_mutex>

#include "framework/utils/log/log.h"
#include "internal/watcher/dispatcher.h"

namespace internal::watcher {

namespace log = framework::log::plain;
using framework::errors::Fail;

void Dispatcher::Track(const std::string& rel, Origin origin) {
  if (!queue_.Enter(rel, origin)) return;
  PendingTurn turn(queue_, rel);
  log::Debugf("file watcher: waiting for {} to settle", tree_.Full(rel));
  pool_.PostAfter(options_.settle, [self = shared_from_this(), rel] { self->Check(rel); });
  turn.HandedOn();
}

Result<bool> Dispatcher::Reading(const std::string& rel, PendingTurn& turn) {
  const bool second = queue_.SecondReading(rel);
  auto size = tree_.Size(rel);
  if (!size) {
    log::Infof("stat file{} error: {}", second ? 2 : 1, size.error());
    // Gone: nothing to try again. The turn ends with the record, so its
    // release cannot end a turn a new event began meanwhile.
    queue_.Forget(rel);
    turn.HandedOn();
    return Fail(size.error());
  }
  return queue_.Settled(rel, *size);
}

void Dispatcher::Check(const std::string& rel) {
  // The path keeps its turn only while a next step holds it.
  PendingTurn turn(queue_, rel);
  auto stable = Reading(rel, turn);
  if (!stable) {
    log::Errorf("on create error:{}", stable.error());
    return;
  }
  if (!*stable) {
    pool_.PostAfter(options_.settle, [self = shared_from_this(), rel] { self->Check(rel); });
    turn.HandedOn();
    return;
  }
  turn.HandedOn();
  (void)Ingest(rel);
}

Status Dispatcher::IngestWhenSettled(const std::string& rel) {
  if (!queue_.Enter(rel, Origin::kEvent)) return {};
  PendingTurn turn(queue_, rel);
  framework::tools::StopFlag never;
  while (true) {
    clock_->SleepUntil(clock_->Now() + options_.settle, never);
    auto stable = Reading(rel, turn);
    if (!stable) return Fail(stable.error());
    if (*stable) break;
  }
  turn.HandedOn();
  return Ingest(rel);
}

Status Dispatcher::Ingest(const std::string& rel) {
  // Each outcome below ends the path's turn; anything else gives it back.
  PendingTurn turn(queue_, rel);
  if (queue_.OriginOf(rel) == Origin::kFound) {
    // Asked again now: a live event may have ingested it meanwhile.
    auto known = options_.known(tree_.Full(rel));
    if (!known) {
      log::Errorf("file watcher: catch-up check error:{}", known.error());
      return {};
    }
    if (*known) return {};
  }
  IngestOutcome outcome;
  Status st;
  {
    // A folder rename waits for the ingests under way, so it moves what
    // they store too.
    std::shared_lock moving(move_mu_);
    st = routes_.Ingest(rel, &outcome);
    if (!st) log::Errorf("on create error:{}", st.error());
  }
  auto size_now = [&]() -> std::int64_t {
    auto size = tree_.Size(rel);
    return size ? *size : -1;
  };
  switch (outcome.kind) {
    case IngestOutcome::Kind::kStored:
      queue_.Forget(rel);
      turn.HandedOn();
      break;
    case IngestOutcome::Kind::kNothing:
      // Nothing to store by its content (no course name, too large): the
      // rescans leave it alone until it changes.
      queue_.Park(rel, "nothing to store", size_now());
      turn.HandedOn();
      break;
    case IngestOutcome::Kind::kFailed: {
      auto delay = queue_.Failed(rel, outcome.why, size_now());
      turn.HandedOn();
      if (!delay) {
        log::Warnf("file watcher: {} not stored after {} tries ({}); tried again once it changes", tree_.Full(rel),
                   PendingQueue::kMostTries, outcome.why);
        break;
      }
      log::Infof("file watcher: {} is tried again in {} ms ({})", tree_.Full(rel), delay->count(), outcome.why);
      pool_.PostTimer(*delay, [self = shared_from_this(), rel] { self->Track(rel, Origin::kFound); });
      break;
    }
  }
  return st;
}

void Dispatcher::CatchUp(const std::vector<std::string>& files) {
  // In batches: the catalogue is asked about the files found, never read
  // whole.
  constexpr std::size_t kBatch = 1000;
  std::size_t missing = 0;
  for (std::size_t at = 0; at < files.size(); at += kBatch) {
    const auto end = std::min(files.size(), at + kBatch);
    std::vector<std::string> full;
    full.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) full.push_back(tree_.Full(files[i]));
    auto known = options_.known_among(full);
    if (!known) {
      // Tried again by the next rescan; each file's own check stays.
      log::Errorf("file watcher: catch-up read error:{}", known.error());
      known = std::set<std::string>{};
    }
    for (std::size_t i = at; i < end; ++i) {
      const std::string& rel = files[i];
      auto size = [&]() -> std::optional<std::int64_t> {
        auto s = tree_.Size(rel);
        return s ? std::optional(*s) : std::nullopt;
      };
      if (known->contains(full[i - at]) || queue_.Waiting(rel, size)) continue;
      ++missing;
      Track(rel, Origin::kFound);
    }
  }
  log::Infof("file watcher: catch-up: {} description files, {} not in the catalogue", files.size(), missing);
}

}  // namespace internal::watcher
