#include "json/salvage.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kyv::json {
namespace {

using Json = nlohmann::json;

// Builds the values the parser reports and keeps a member of the outermost object once its value
// is whole. The parser keeps its own state on the heap, so a deep text costs no stack.
class MemberCollector {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit MemberCollector(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return value(nullptr, false); }
  bool boolean(bool v) { return value(v, false); }
  bool number_integer(number_integer_t v) { return value(v, true); }
  bool number_unsigned(number_unsigned_t v) { return value(v, true); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return value(v, true); }
  bool string(string_t& v) { return value(std::move(v), false); }
  bool binary(binary_t& /*v*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    // The comma before this key ended the member before it.
    if (open_.size() == 1) last_number_.reset();
    open_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& /*e*/) {
    error_at_ = position;
    return false;
  }

  // The members kept. `text` is what was parsed: a number it ends with, right at the end, may be
  // the start of a longer one that was cut off.
  [[nodiscard]] std::optional<Json> members(std::string_view text) {
    const bool stopped_at_end = error_at_ > text.size();
    const bool ends_in_number = !text.empty() && ((text.back() >= '0' && text.back() <= '9') || text.back() == '.');
    if (root_ && last_number_ && stopped_at_end && ends_in_number) root_->erase(*last_number_);
    return std::move(root_);
  }

 private:
  struct Open {
    Json value;
    std::string key;  // in an object: the member whose value comes next
  };

  bool open(Json container) {
    if (open_.empty()) {
      if (!container.is_object()) return false;
      root_ = Json::object();
    }
    if (open_.size() >= max_depth_) return false;
    open_.push_back({std::move(container), {}});
    return true;
  }

  bool close() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    // The outermost object ends whole: its last member too.
    if (open_.empty()) {
      last_number_.reset();
      return true;
    }
    return value(std::move(done), false);
  }

  bool value(Json v, bool number) {
    if (open_.empty()) return false;  // the text is no object
    Open& into = open_.back();
    if (into.value.is_array()) {
      into.value.push_back(std::move(v));
    } else if (open_.size() == 1) {
      last_number_ = number ? std::optional<std::string>(into.key) : std::nullopt;
      (*root_)[into.key] = std::move(v);
    } else {
      into.value[into.key] = std::move(v);
    }
    return true;
  }

  std::size_t max_depth_;
  std::vector<Open> open_;
  std::optional<Json> root_;
  // The member of the outermost object holding a number that nothing has followed yet.
  std::optional<std::string> last_number_;
  std::size_t error_at_ = 0;
};

}  // namespace

std::optional<nlohmann::json> members_read_whole(std::string_view text, std::size_t max_depth) {
  // A NUL ends the text: a file a crash left zero-filled behind its end.
  text = text.substr(0, text.find('\0'));
  MemberCollector collector(max_depth);
  (void)Json::sax_parse(text.begin(), text.end(), &collector, Json::input_format_t::json, false);
  return collector.members(text);
}

}  // namespace kyv::json
