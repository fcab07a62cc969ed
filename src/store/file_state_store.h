#pragma once
// The crypto state store backed by the state file
// <[agent] state-store>/crypto_material_state.json.

#include <optional>
#include <shared_mutex>
#include <string>

#include "config/config.h"
#include "store/state_store.h"
#include "util/error.h"

namespace vantrix::store {

class LockedDirectory;

// The state file's name inside the [agent] state-store directory.
inline constexpr char CRYPTO_MATERIAL_STATE_STORE[] = "crypto_material_state.json";

// Orders Load, Save (exclusive) and State (shared) of every store in the
// process. It does not guard the map that State hands out.
extern std::shared_mutex lock;

// Used once per run: Load, then State, change the map, then Save.
class FileStateStore {
 public:
  explicit FileStateStore(config::Config& conf) : Conf(&conf) {}

  // Records the state file's path and reads the file; a missing file (or a
  // missing directory) starts an empty state and creates nothing.
  Result<void> Load();

  // The held state itself, not a copy: what the caller changes in its map is
  // what Save writes. Fails with "Uninitialized file state store" unless a
  // Load succeeded.
  Result<store::State*> State();

  // Writes the entries added, changed or removed since Load into the state
  // file as it is now, atomically; entries other runs saved meanwhile stay.
  // Afterwards the held state is the file's content. Fails with
  // "Uninitialized file state store" unless a Load succeeded.
  Result<void> Save();

  config::Config* Conf;

 private:
  // Fails with "Uninitialized file state store" while no state is held.
  Result<void> hasLoaded() const;
  // What Save put into the file.
  struct Written {
    // The merge with other runs' changes; nullopt when it is the held state.
    std::optional<store::State> merged;
    std::string text;
  };
  Result<Written> writeChanges() const;
  // The file name in locked as it is now with this run's changes applied;
  // nullopt when there is no such file.
  Result<std::optional<store::State>> mergedWithFile(const LockedDirectory& locked,
                                                     const std::string& name) const;

  std::string stateFile;
  std::optional<store::State> state;
  // The file's content as Load read it (nullopt when there was no file), to
  // tell this run's changes from others'; after a Save, what it wrote.
  std::optional<std::string> loadedText;
};

}  // namespace vantrix::store
