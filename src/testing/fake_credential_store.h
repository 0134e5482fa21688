#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/credential_store.h"

namespace corvendale::testkit {

// A credential store that is a map from target name to entry, recording every call. Failures and
// altered reads can be queued per operation; each queued one serves exactly one later call.
class FakeCredentialStore final : public platform::CredentialStore {
 public:
  enum class Op { write, read, remove };
  struct Entry {
    std::string user;
    std::string blob;
    bool operator==(const Entry&) const = default;
  };

  Result<void> write(std::string_view target, std::string_view user,
                     std::string_view blob) override {
    calls.emplace_back(Op::write, std::string(target));
    if (auto e = takeTime()) return corvendale::fail(*e);
    if (auto e = takeFault(Op::write, target)) return corvendale::fail(*e);
    entries[std::string(target)] = Entry{std::string(user), std::string(blob)};
    return {};
  }

  Result<std::string> read(std::string_view target) override {
    calls.emplace_back(Op::read, std::string(target));
    if (auto e = takeTime()) return corvendale::fail(*e);
    if (auto e = takeFault(Op::read, target)) return corvendale::fail(*e);
    auto it = entries.find(std::string(target));
    if (it == entries.end()) return corvendale::fail(notFound());
    for (auto a = alteredReads_.begin(); a != alteredReads_.end(); ++a) {
      if (!target.starts_with(a->first)) continue;
      auto bytes = std::move(a->second);
      alteredReads_.erase(a);
      return bytes;
    }
    return it->second.blob;
  }

  Result<void> remove(std::string_view target) override {
    calls.emplace_back(Op::remove, std::string(target));
    if (auto e = takeTime()) return corvendale::fail(*e);
    return erase(target);
  }

  // As remove(), within a time of its own: a slow store's spent time does not stop it.
  Result<void> undoWrite(std::string_view target) override {
    calls.emplace_back(Op::remove, std::string(target));
    return erase(target);
  }

  bool outOfTime() const override { return slow_ && spent_ >= slow_->run; }

  // A store that answers every call, only slowly: each call takes `call` of simulated time, and
  // the calls of one run may take `run` in all, as the real store counts them. A call that would
  // end past it gets no answer (and spends the rest), and every later call of the run fails at
  // once. newRun() starts the next run's time.
  struct Slowness {
    std::chrono::milliseconds call;
    std::chrono::milliseconds run;
  };
  void slow(Slowness s) { slow_ = s; }
  void newRun() { spent_ = {}; }

  // The next call of o (on a target that starts with the prefix) fails with e (and changes
  // nothing).
  void failNext(Op o, Error e, std::string targetPrefix = {}) {
    faults_.push_back({o, std::move(e), std::move(targetPrefix)});
  }
  // The next read of an existing entry whose target starts with the prefix returns these bytes
  // instead of the stored ones.
  void alterNextRead(std::string bytes, std::string targetPrefix = {}) {
    alteredReads_.emplace_back(std::move(targetPrefix), std::move(bytes));
  }

  static Error notFound() {
    return Error::system(ErrorKind::notFound, "credential store: not found");
  }

  std::map<std::string, Entry, std::less<>> entries;
  std::vector<std::pair<Op, std::string>> calls;

 private:
  struct Fault {
    Op op;
    Error failure;
    std::string targetPrefix;
  };
  Result<void> erase(std::string_view target) {
    if (auto e = takeFault(Op::remove, target)) return corvendale::fail(*e);
    if (entries.erase(std::string(target)) == 0) return corvendale::fail(notFound());
    return {};
  }
  std::optional<Error> takeTime() {
    if (!slow_) return std::nullopt;
    if (spent_ >= slow_->run) {
      return Error::system(ErrorKind::other, "credential store: the run's time is spent");
    }
    if (spent_ + slow_->call > slow_->run) {
      spent_ = slow_->run;
      return Error::system(ErrorKind::other, "credential store: no answer in time");
    }
    spent_ += slow_->call;
    return std::nullopt;
  }
  std::optional<Error> takeFault(Op o, std::string_view target) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->op != o || !target.starts_with(it->targetPrefix)) continue;
      auto e = std::move(it->failure);
      faults_.erase(it);
      return e;
    }
    return std::nullopt;
  }
  std::deque<Fault> faults_;
  std::optional<Slowness> slow_;
  std::chrono::milliseconds spent_{};
  std::deque<std::pair<std::string, std::string>> alteredReads_;  // target prefix, bytes
};

}  // namespace corvendale::testkit
