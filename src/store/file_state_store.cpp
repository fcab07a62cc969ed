#include "store/file_state_store.h"

// Several runs of the program may share one state file (provisioning often
// issues for many users at once), so Save does not simply write the map it
// holds: that would drop every entry another run saved after this run's
// Load. Instead Save, under an exclusive flock of the state file's
// directory (see locked_directory.cpp for why the directory), re-reads the
// file as it is now, applies only what this run changed against the
// content Load read (entries added or changed are set, entries removed are
// removed), and replaces the file atomically. Two runs that change the same
// user leave the entry of the one that saved last.
//
// Most of the time nobody else has written meanwhile: when the file still
// holds the very bytes Load read, the merge would give the held state
// exactly, so the held state is written as it is. Comparing bytes rather
// than timestamps or inode numbers keeps that shortcut right whatever
// happened to the file in between.
//
// A file that no longer parses at Save time is left alone and the Save
// fails: overwriting it would silently drop every entry it held.
//
// Load needs no file lock: the file is only ever replaced whole by rename,
// so a reader sees one complete version or another.

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "logging/logger.h"
#include "store/locked_directory.h"
#include "store/state_json.h"
#include "util/file_read.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace vantrix::store {

std::shared_mutex lock;

namespace {

// Applies to current what changed from loaded to held.
void ApplyChanges(const State& loaded, const State& held, State& current) {
  for (const auto& [user, element] : held.CryptoStateStore) {
    auto before = loaded.CryptoStateStore.find(user);
    if (before == loaded.CryptoStateStore.end() || before->second != element)
      current.CryptoStateStore[user] = element;
  }
  for (const auto& [user, element] : loaded.CryptoStateStore) {
    if (!held.CryptoStateStore.contains(user)) current.CryptoStateStore.erase(user);
  }
}

// The directory and the name of a cleaned path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Result<void> FileStateStore::Load() {
  std::unique_lock guard(lock);
  state.reset();
  loadedText.reset();
  stateFile = util::JoinPath(Conf->Get("agent", "state-store"), CRYPTO_MATERIAL_STATE_STORE);

  struct stat st;
  if (stat(stateFile.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      state.emplace();
      LOG_INFO("State store file does not exist, created new");
      return {};
    }
    Error error = util::PathError("stat", stateFile, errno);
    LOG_ERROR("Could not stat state store file\n%s", error);
    return Fail(std::move(error));
  }

  LOG_DEBUG("Loading state store from %s", stateFile);
  Result<std::string> content = util::ReadWholeFile(stateFile);
  if (!content) {
    LOG_ERROR("Error reading state store file\n%v", content.error());
    return Fail(std::move(content.error()));
  }
  Result<store::State> decoded = DecodeState(*content);
  if (!decoded) {
    LOG_ERROR("Error unmarshalling state store\n%v", decoded.error());
    return Fail(std::move(decoded.error()));
  }
  loadedText = std::move(*content);
  state = std::move(*decoded);
  LOG_DEBUG("Successfully loaded state store");
  return {};
}

Result<store::State*> FileStateStore::State() {
  std::shared_lock guard(lock);
  VX_TRY(hasLoaded());
  return &*state;
}

Result<void> FileStateStore::Save() {
  std::unique_lock guard(lock);
  VX_TRY(hasLoaded());
  LOG_DEBUG("Saving state to %s", stateFile);
  Result<Written> written = writeChanges();
  if (!written) {
    LOG_ERROR("Failed to persist state store!\n%s", written.error());
    return Fail(std::move(written.error()));
  }
  // Moved into the held record, which the caller may still point at.
  if (written->merged) state->CryptoStateStore = std::move(written->merged->CryptoStateStore);
  loadedText = std::move(written->text);
  LOG_DEBUG("Successfully saved state");
  return {};
}

Result<void> FileStateStore::hasLoaded() const {
  // A failed Load records the path but holds no state; that store must not
  // hand out or write a state either.
  if (stateFile.empty() || !state) return Fail(NewUninitializedError(kUninitializedMessage));
  return {};
}

Result<FileStateStore::Written> FileStateStore::writeChanges() const {
  auto [dir, name] = SplitPath(stateFile);
  Result<LockedDirectory> locked = LockedDirectory::Lock(dir);
  if (!locked) return Fail(std::move(locked.error()));
  locked->RemoveStaleTempFiles(name);

  // A file that is gone (deleted since Load, or never written) is written
  // again with everything this run holds, not just its changes.
  bool writeHeld = false;
  if (loadedText) {
    Result<std::optional<bool>> holds = locked->Holds(name, *loadedText);
    if (!holds) return Fail(std::move(holds.error()));
    writeHeld = !*holds || **holds;
  }
  Written written;
  if (!writeHeld) {
    Result<std::optional<store::State>> merged = mergedWithFile(*locked, name);
    if (!merged) return Fail(std::move(merged.error()));
    written.merged = std::move(*merged);
  }
  written.text = EncodeState(written.merged ? *written.merged : *state);
  VX_TRY(locked->ReplaceFile(name, written.text));
  return written;
}

Result<std::optional<store::State>> FileStateStore::mergedWithFile(const LockedDirectory& locked,
                                                                   const std::string& name) const {
  Result<std::optional<std::string>> current = locked.ReadFile(name);
  if (!current) return Fail(std::move(current.error()));
  if (!*current) return std::nullopt;
  Result<store::State> merged = DecodeState(**current);
  if (!merged) {
    return Fail(util::Format("%s no longer holds a valid state, leaving it as it is: %s", stateFile,
                             merged.error()));
  }
  Result<store::State> loaded = store::State{};
  if (loadedText) loaded = DecodeState(*loadedText);
  if (!loaded) return Fail(std::move(loaded.error()));
  ApplyChanges(*loaded, *state, *merged);
  return std::move(*merged);
}

}  // namespace vantrix::store
