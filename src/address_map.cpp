/*
 * Keeps one entry for each key in the order of first assignment, with an index from key to place
 * in entries_.
 */
#include "trelmovane/address_map.hpp"

namespace trelmovane {

void AddressMap::assign(std::string_view pubkey, AddressEntry entry) {
  if (const auto position = position_.find(std::string(pubkey)); position != position_.end()) {
    // Replacing an entry keeps its place, so the index stays right.
    entries_[position->second].second = std::move(entry);
    return;
  }
  entries_.emplace_back(std::string(pubkey), std::move(entry));
  try {
    // The new entry is already in: the third key gets position 2.
    position_.emplace(entries_.back().first, entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();  // keep the index and the entries in step
    throw;
  }
}

const AddressEntry* AddressMap::find(std::string_view pubkey) const {
  const auto position = position_.find(std::string(pubkey));
  return position == position_.end() ? nullptr : &entries_[position->second].second;
}

bool operator==(const AddressMap& a, const AddressMap& b) {
  if (a.size() != b.size()) return false;
  // Sizes are equal and keys unique, so looking up one way is enough; order does not count.
  for (const auto& [pubkey, entry] : a) {
    const AddressEntry* other = b.find(pubkey);
    if (other == nullptr || *other != entry) return false;
  }
  return true;
}

}  // namespace trelmovane
