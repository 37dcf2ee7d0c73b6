// Every setting is one Preference<T>: a typed value read from the first
// storage of its chain that holds an acceptable one, and written to the
// first storage only.
#pragma once

#include "core/Assertions.h"
#include "prefs/PreferenceStoragePolicy.h"

#include <boost/noncopyable.hpp>

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class PreferenceBase {
 public:
  PreferenceBase();
  virtual ~PreferenceBase() = default;
  virtual void Save() = 0;
  virtual void Load() = 0;
  // What LoadAllPreferences does: Load, but where the chain's first storage
  // is read only when asked for.
  virtual void LoadAtStartUp() { Load(); }
};

std::vector<PreferenceBase*>& GetPreferenceRegistry();
void RegisterPreference(PreferenceBase* preference);
void SaveAllPreferences();
void LoadAllPreferences();

// Logs a value that Set refused (see Set).
void LogRefusedPreferenceValue(const std::string& chain);

template <class T>
class Preference : public PreferenceBase, boost::noncopyable {
 public:
  using Validator = std::function<bool(T)>;
  using Storage = PreferenceStoragePolicy<T>;

  // The storages in search order, then the validator.
  template <class... Args>
  explicit Preference(const Args&... args) {
    (Add(args), ...);
    QUOLT_ASSERT(!chain_.empty());
  }

  const T& Get() {
    Load();
    QUOLT_ASSERT(cache_.has_value());
    return *cache_;
  }

  // A value that the validator refuses is not taken: what the chain could
  // not hold, Set does not hold either.
  void Set(const T& value) {
    if (cache_ && *cache_ == value) return;
    if (!validator_(value)) {
      LogRefusedPreferenceValue(DescribeChain());
      return;
    }
    cache_ = value;
    changed_ = true;
  }

  void Load() override {
    if (cache_) return;
    auto rest = chain_.begin();
    if (fallback_) {
      cache_ = ReadFirstAcceptable(rest, std::next(rest));
      if (!cache_) cache_ = std::move(fallback_);
      fallback_.reset();
      return;
    }
    cache_ = ReadFirstAcceptable(rest, chain_.end());
    if (!cache_) ThrowAssertionError("false", "Preference", "Load", __LINE__);
  }

  // The storages after the first are read now, while the files they read
  // are open; the first is read when the value is asked for.
  void LoadAtStartUp() override {
    if (cache_ || fallback_) return;
    if (!chain_.front()->ReadWhenAsked()) {
      Load();
      return;
    }
    fallback_ = ReadFirstAcceptable(std::next(chain_.begin()), chain_.end());
  }

  void Save() override {
    if (!cache_ || !changed_) return;
    chain_.front()->Write(*cache_);
    changed_ = false;
  }

  bool Accepts(const T& value) const { return validator_(value); }
  bool IsChanged() const { return changed_; }
  // The chain in the notation of the settings table, such as
  // "CF NewLineStyle, P 103, D 103, default 2".
  std::string DescribeChain() const {
    std::string text;
    for (const auto& storage : chain_) text += (text.empty() ? "" : ", ") + storage->Describe();
    return text;
  }

 private:
  using Iterator = typename std::list<std::shared_ptr<Storage>>::const_iterator;
  std::optional<T> ReadFirstAcceptable(Iterator from, Iterator to) const {
    for (; from != to; ++from) {
      std::optional<T> value = (*from)->Read();
      if (value && validator_(*value)) return value;
    }
    return std::nullopt;
  }

  template <class A>
  void Add(const A& arg) {
    if constexpr (std::is_base_of_v<Storage, A>)
      chain_.push_back(std::make_shared<A>(arg));
    else
      validator_ = arg;
  }

  std::optional<T> cache_;
  // Read at start-up from the chain past its first storage, where that one
  // is read when asked for: the value when the first holds none.
  std::optional<T> fallback_;
  bool changed_ = false;
  std::list<std::shared_ptr<Storage>> chain_;
  Validator validator_;
};

// Validators.
template <class T>
bool AlwaysValid(T) {
  return true;
}
bool InRange16(SInt16 min, SInt16 max, SInt16 value);
bool InRange32(SInt32 min, SInt32 max, SInt32 value);
bool IsOneOf16(std::vector<SInt16> values, SInt16 value);
bool IsOneOf32(std::vector<SInt32> values, SInt32 value);
