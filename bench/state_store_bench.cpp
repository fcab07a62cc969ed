// The state store as the state file grows: what one x509 run pays to Load
// the file, change one user's entry and Save it, for 10 to 1 000 000 users.
// Load and Save are also timed apart, to show which half grows how.
//
// The files live in a fresh directory under $TMPDIR (or /tmp), on a real
// file system, so Save's fsync of the file and of the directory is in the
// figures as it is in a real run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "state_fixture.h"
#include "store/file_state_store.h"
#include "store/state_json.h"

namespace vantrix::bench {
namespace {

// One directory per process, holding one state file per size; each file is
// made once and rewritten by every Save, keeping its size.
class StateFiles {
 public:
  static StateFiles& Get() {
    static StateFiles files;
    return files;
  }

  // A configuration whose state store holds a file of `users` users.
  config::Config& ConfigFor(int64_t users) {
    auto found = configs_.find(users);
    if (found != configs_.end()) return *found->second;
    std::string dir = root_ + "/" + std::to_string(users);
    std::filesystem::create_directory(dir);
    std::string text = store::EncodeState(MakeState(users));
    FILE* file = std::fopen((dir + "/" + store::CRYPTO_MATERIAL_STATE_STORE).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    sizes_[users] = static_cast<int64_t>(text.size());
    auto conf = config::Config::Parse("[agent]\nstate-store = " + dir + "\n");
    if (!conf) {
      std::fprintf(stderr, "configuration: %s\n", conf.error().message.c_str());
      std::exit(1);
    }
    return *configs_.emplace(users, std::move(*conf)).first->second;
  }

  int64_t FileSize(int64_t users) const { return sizes_.at(users); }

  ~StateFiles() { std::filesystem::remove_all(root_); }

 private:
  StateFiles() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrix-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root_ = pattern;
  }

  std::string root_;
  std::map<int64_t, std::unique_ptr<config::Config>> configs_;
  std::map<int64_t, int64_t> sizes_;
};

void Check(const Result<void>& result, benchmark::State& state) {
  if (!result) state.SkipWithError(result.error().message.c_str());
}

// What the x509 command does with the store: Load, bump one user, Save.
void BumpOneUser(store::FileStateStore& store, benchmark::State& state) {
  auto held = store.State();
  if (!held) {
    state.SkipWithError(held.error().message.c_str());
    return;
  }
  (*held)->CryptoStateStore[UserName(0)].CryptoVersion++;
}

void SetCounters(benchmark::State& state, int64_t users) {
  state.counters["users"] = static_cast<double>(users);
  state.counters["file_bytes"] = static_cast<double>(StateFiles::Get().FileSize(users));
  state.SetItemsProcessed(state.iterations() * users);
}

void BM_LoadSave(benchmark::State& state) {
  int64_t users = state.range(0);
  config::Config& conf = StateFiles::Get().ConfigFor(users);
  for (auto _ : state) {
    store::FileStateStore store(conf);
    Check(store.Load(), state);
    BumpOneUser(store, state);
    Check(store.Save(), state);
  }
  SetCounters(state, users);
}

void BM_Load(benchmark::State& state) {
  int64_t users = state.range(0);
  config::Config& conf = StateFiles::Get().ConfigFor(users);
  for (auto _ : state) {
    auto store = std::make_unique<store::FileStateStore>(conf);
    Check(store->Load(), state);
    // Freeing a large map is part of no run's Load; keep it out.
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  SetCounters(state, users);
}

void BM_Save(benchmark::State& state) {
  int64_t users = state.range(0);
  config::Config& conf = StateFiles::Get().ConfigFor(users);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<store::FileStateStore>(conf);
    Check(store->Load(), state);
    BumpOneUser(*store, state);
    state.ResumeTiming();
    Check(store->Save(), state);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  SetCounters(state, users);
}

// The JSON halves alone, in memory: how much of Load and Save is the
// format rather than the file and the map copies around it.
void BM_DecodeState(benchmark::State& state) {
  int64_t users = state.range(0);
  StateFiles::Get().ConfigFor(users);
  std::string text = store::EncodeState(MakeState(users));
  for (auto _ : state) {
    auto decoded = store::DecodeState(text);
    if (!decoded) state.SkipWithError(decoded.error().message.c_str());
    state.PauseTiming();
    decoded = store::State{};
    state.ResumeTiming();
  }
  SetCounters(state, users);
}

void BM_EncodeState(benchmark::State& state) {
  int64_t users = state.range(0);
  StateFiles::Get().ConfigFor(users);
  store::State held = MakeState(users);
  for (auto _ : state) benchmark::DoNotOptimize(store::EncodeState(held));
  SetCounters(state, users);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
  bench->UseRealTime();  // Save waits on fsync, which CPU time would not show
}

BENCHMARK(BM_LoadSave)->Apply(Sizes);
BENCHMARK(BM_Load)->Apply(Sizes);
BENCHMARK(BM_Save)->Apply(Sizes);
BENCHMARK(BM_DecodeState)->Apply(Sizes);
BENCHMARK(BM_EncodeState)->Apply(Sizes);

}  // namespace
}  // namespace vantrix::bench

BENCHMARK_MAIN();
