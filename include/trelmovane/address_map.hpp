// Address maps: which node (by its public hex key text) is reached at which ip
// and port. The node database builds them for a data item from its fingers,
// and the address translation files store them; both use this one type.
#ifndef TRELMOVANE_ADDRESS_MAP_HPP
#define TRELMOVANE_ADDRESS_MAP_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelmovane {

// A node's address: its ip (dotted-decimal text) and its port (decimal text).
struct AddressEntry {
  std::string ip;
  std::string port;

  bool operator==(const AddressEntry&) const = default;
};

// A map from public hex key text to AddressEntry that keeps its keys in the
// order of their first insertion. Assigning to a key that is present replaces
// its entry and keeps its place:
//   assign("k1", a); assign("k2", b); assign("k1", c)  ⇒  [k1: c, k2: b]
// Equality compares the keys and their entries and ignores the order.
// Iteration yields (key, entry) pairs in order:
//   for (const auto& [pubkey, entry] : map) ...
class AddressMap {
 public:
  using value_type = std::pair<std::string, AddressEntry>;
  using const_iterator = std::vector<value_type>::const_iterator;

  // Gives `pubkey` the entry `entry`: in its existing place when the key is
  // present, at the end otherwise.
  void assign(std::string_view pubkey, AddressEntry entry);

  // The entry of `pubkey`, or nullptr when the key is absent. The pointer is
  // valid until the next assign.
  const AddressEntry* find(std::string_view pubkey) const;

  bool contains(std::string_view pubkey) const { return find(pubkey) != nullptr; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // Same keys, and for every key the same ip and port text; order ignored.
  friend bool operator==(const AddressMap& a, const AddressMap& b);

 private:
  std::vector<value_type> entries_;
  std::unordered_map<std::string, std::size_t> position_;  // key ⇒ index in entries_
};

}  // namespace trelmovane

#endif  // TRELMOVANE_ADDRESS_MAP_HPP
