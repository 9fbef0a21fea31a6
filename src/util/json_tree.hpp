#pragma once
// The one builder of trees from the reader's events, for any node type; util/json.cpp makes
// nlohmann values with it, the configuration editor a tree that keeps each number's text.
//
// A node type is described by a traits struct T:
//   using Node = ...;
//   static std::optional<Node> leaf(Event&& e);  // Null, Boolean, Number or String; nothing for a
//                                                // number the tree cannot hold
//   static Node container(bool object);
//   static Node& append(Node& array, Node&& v);
//   static Node& add(Node& object, std::string name, Node&& v);  // a name new to the object
//   static Node& at(Node& object, std::size_t place);             // the member in that place
//   static void drop(Node& object, const std::set<std::string, std::less<>>& names);
//
// Nothing here recurses, whatever the depth; each member name is looked up once in a table of its
// object, so a wide object costs no more than a long array; and a repeated name is recorded once
// per object, below its object's node in the tree of repeated names, which is made only when a
// repeat needs it and then only once, so no path is built again for each repeat.
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"

namespace sf::json {

template <class T>
class TreeBuilder {
 public:
  using Node = typename T::Node;

  // `prunable`: see parse in util/json.hpp; empty for none.
  TreeBuilder(BasicDocument<Node>& doc, std::size_t max_depth, std::string_view prunable)
      : doc_(doc), max_depth_(max_depth), prunable_(prunable) {}

  // Set when the builder stopped the read.
  std::optional<ParseError> error;

  // The reader's options: with a prunable member the builder keeps the depth itself.
  ReadOptions read_options() const {
    return ReadOptions{prunable_.empty() ? max_depth_ : std::numeric_limits<std::size_t>::max()};
  }

  Flow operator()(Event&& event, Position at) {
    return std::visit(
        [&](auto& e) -> Flow {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Key>) {
            frames_.back().key = std::move(e.name);
            return {};
          } else if constexpr (std::is_same_v<E, EndObject> || std::is_same_v<E, EndArray>) {
            Frame& f = frames_.back();
            if (f.drops) T::drop(*f.node, doc_.pruned);
            frames_.pop_back();
            return {};
          } else if constexpr (std::is_same_v<E, BeginObject> || std::is_same_v<E, BeginArray>) {
            return open(std::is_same_v<E, BeginObject>, at);
          } else {
            if (in_pruned_member()) return {};
            auto v = T::leaf(Event(std::move(e)));
            if (!v) {
              error = parse_error(at, "number out of range: " + std::string(std::get<Number>(event).text));
              return {Flow::stop};
            }
            place(std::move(*v));
            return {};
          }
        },
        event);
  }

 private:
  static constexpr Duplicates::Node unmade = std::numeric_limits<Duplicates::Node>::max();

  struct Frame {
    Node* node;
    bool object;
    std::unordered_map<std::string, std::size_t> places;  // member name -> its place
    std::string key;                                      // the name of the member being read
    std::size_t count = 0;                                // members or elements so far
    bool prunes = false;                                  // the prunable object
    bool drops = false;                                   // holds members to leave out
    Duplicates::Node names = unmade;                      // its node in doc_.duplicated
    std::vector<bool> recorded;                           // by place: the name's repeat is recorded
  };

  // The level of the prunable object (1-based), when one is open.
  static constexpr std::size_t prune_level = 2;
  bool pruning() const { return frames_.size() >= prune_level && frames_[prune_level - 1].prunes; }
  bool in_pruned_member() const {
    return frames_.size() == prune_level && pruning() && doc_.pruned.contains(frames_.back().key);
  }

  Flow open(bool object, Position at) {
    // The container just opened is at this level.
    const std::size_t level = frames_.size() + 1;
    if (in_pruned_member()) return {Flow::skip, level};
    if (level > max_depth_) {
      if (!pruning() || level <= prune_level) {
        error = parse_error(at, "nesting deeper than " + std::to_string(max_depth_) + " levels");
        return {Flow::stop};
      }
      Frame& holder = frames_[prune_level - 1];
      doc_.pruned.insert(holder.key);
      holder.drops = true;
      frames_.resize(prune_level);
      return {Flow::skip, prune_level + 1};
    }
    const bool prunes = level == prune_level && object && !prunable_.empty() && frames_.front().object &&
                        frames_.front().key == prunable_;
    Node& node = place(T::container(object));
    frames_.push_back(Frame{&node, object, {}, {}, 0, prunes, false, frames_.empty() ? Duplicates::top : unmade, {}});
    return {};
  }

  // The node in doc_.duplicated of the innermost open container, made with those of the
  // containers around it that have none yet. A container's name in its parent is still the
  // parent's key, and its index the parent's count less one: a parent gains nothing while its
  // child is open.
  Duplicates::Node names_of_innermost() {
    std::size_t made = frames_.size() - 1;
    while (frames_[made].names == unmade) --made;
    for (std::size_t i = made + 1; i < frames_.size(); ++i) {
      const Frame& parent = frames_[i - 1];
      frames_[i].names =
          doc_.duplicated.below(parent.names, parent.object ? parent.key : std::to_string(parent.count - 1));
    }
    return frames_.back().names;
  }

  // Open containers are always the last change of their parent, and a parent gains nothing while
  // its child is open, so the frames' pointers stay valid.
  Node& place(Node&& v) {
    if (frames_.empty()) {
      doc_.value = std::move(v);
      return doc_.value;
    }
    Frame& f = frames_.back();
    if (!f.object) {
      ++f.count;
      return T::append(*f.node, std::move(v));
    }
    const auto [it, fresh] = f.places.try_emplace(f.key, f.count);
    if (fresh) {
      ++f.count;
      return T::add(*f.node, f.key, std::move(v));
    }
    const std::size_t at = it->second;
    if (f.recorded.size() <= at) f.recorded.resize(f.count);
    if (!f.recorded[at]) {
      f.recorded[at] = true;
      doc_.duplicated.record(names_of_innermost(), f.key);
    }
    Node& slot = T::at(*f.node, at);
    slot = std::move(v);
    return slot;
  }

  BasicDocument<Node>& doc_;
  std::size_t max_depth_;
  std::string_view prunable_;
  std::vector<Frame> frames_;  // the containers being filled, outermost first
};

// Builds a document of T's nodes from `text`.
template <class T>
Result<BasicDocument<typename T::Node>, ParseError> build(std::string_view text, const ReadOptions& options,
                                                          std::string_view prunable = {}) {
  BasicDocument<typename T::Node> doc;
  TreeBuilder<T> builder(doc, options.max_depth, prunable);
  auto read = read_events(text, builder.read_options(),
                          [&builder](Event&& e, Position at) { return builder(std::move(e), at); });
  if (!read) return Err{std::move(read).error()};
  if (builder.error) return Err{std::move(*builder.error)};
  return doc;
}

}  // namespace sf::json
