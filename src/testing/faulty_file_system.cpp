#include "testing/faulty_file_system.h"

#include <algorithm>

namespace corvendale::testkit {

namespace {

class FaultyFile final : public platform::File {
 public:
  FaultyFile(FaultyFileSystem& owner, std::unique_ptr<platform::File> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  Result<void> write(std::string_view bytes) override {
    if (auto e = owner_.enter(Op::write, path_)) return fail(*e);
    return real_->write(bytes);
  }
  Result<void> flush() override {
    if (auto e = owner_.enter(Op::flush, path_)) return fail(*e);
    return real_->flush();
  }
  Result<void> close() override {
    if (auto e = owner_.enter(Op::close, path_)) {
      (void)real_->close();  // a failed close still gives the handle up
      return fail(*e);
    }
    return real_->close();
  }
  Result<void> lock() override {
    if (auto e = owner_.enter(Op::lock, path_)) return fail(*e);
    return real_->lock();
  }
  Result<void> inPlace() override {
    if (auto e = owner_.enter(Op::inPlace, path_)) return fail(*e);
    return real_->inPlace();
  }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<platform::File> real_;
  std::string path_;
};

}  // namespace

void FaultyFileSystem::failOn(Op kind, int nth, Error e, std::string pathSuffix) {
  rules_.push_back({kind, nth, std::move(e), std::move(pathSuffix)});
}

void FaultyFileSystem::failAlways(Op kind, Error e, std::string pathSuffix) {
  rules_.push_back({kind, 0, std::move(e), std::move(pathSuffix)});
}

int FaultyFileSystem::count(Op kind) const {
  return static_cast<int>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.kind == kind; }));
}

std::optional<Error> FaultyFileSystem::enter(Op kind, std::string_view path) {
  calls_.push_back({kind, std::string(path)});
  std::optional<Error> due;
  for (auto& r : rules_) {
    if (r.kind != kind || !path.ends_with(r.suffix)) continue;
    ++r.seen;
    if (!due && (r.nth == 0 || r.seen == r.nth)) due = r.failure;
  }
  return due;
}

Result<void> FaultyFileSystem::makeDir(std::string_view path) {
  if (auto e = enter(Op::makeDir, path)) return fail(*e);
  return real_.makeDir(path);
}

Result<std::unique_ptr<platform::File>> FaultyFileSystem::create(std::string_view path,
                                                                 platform::Exclusive mode) {
  if (auto e = enter(Op::create, path)) return fail(*e);
  auto opened = real_.create(path, mode);
  if (!opened) return opened;
  return std::make_unique<FaultyFile>(*this, std::move(*opened), std::string(path));
}

Result<void> FaultyFileSystem::secure(std::string_view path, platform::WantDirectory want) {
  if (auto e = enter(Op::secure, path)) return fail(*e);
  return real_.secure(path, want);
}

Result<std::string> FaultyFileSystem::readSecure(std::string_view path, std::size_t limit) {
  if (auto e = enter(Op::readSecure, path)) return fail(*e);
  return real_.readSecure(path, limit);
}

Result<std::vector<std::string>> FaultyFileSystem::list(std::string_view path) {
  if (auto e = enter(Op::list, path)) return fail(*e);
  return real_.list(path);
}

Result<void> FaultyFileSystem::rename(std::string_view from, std::string_view to) {
  if (auto e = enter(Op::rename, to)) return fail(*e);
  return real_.rename(from, to);
}

Result<void> FaultyFileSystem::removeFile(std::string_view path) {
  if (auto e = enter(Op::removeFile, path)) return fail(*e);
  return real_.removeFile(path);
}

Result<void> FaultyFileSystem::removeDir(std::string_view path) {
  if (auto e = enter(Op::removeDir, path)) return fail(*e);
  return real_.removeDir(path);
}

Result<void> FaultyFileSystem::syncDirectory(std::string_view path) {
  if (auto e = enter(Op::syncDirectory, path)) return fail(*e);
  return real_.syncDirectory(path);
}

}  // namespace corvendale::testkit
