/*
 * The strict reader's event side: nlohmann/json's sax_parse drives a Reader through a counting
 * iterator, so every event knows how many bytes the lexer has taken. Reader::run hands the parser
 * the text up to the first NUL. Each scalar or container event goes to the root slot while no
 * frame is open, and otherwise to the innermost frame. Frames turn events into typed writes
 * through SlotOps, and a nested container pushes a frame that close_event pops. The first failure
 * recorded in error_ is kept; later failures only return false, and positions come from event_end
 * and last_event_end_.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kyv::json::detail {
namespace {

// The input iterator handed to nlohmann/json: it publishes how many bytes the lexer has taken,
// and whether it has looked for a byte past the end, so every event knows its position.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, Reader::Cursor* cursor) : at_(at), cursor_(cursor) {}

  reference operator*() const { return *at_; }
  // Each byte the lexer moves past is counted in the shared cursor; the postfix form goes through
  // here too.
  CountingIterator& operator++() {
    ++at_;
    ++cursor_->consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // The lexer compares with the end iterator to detect end of input, so an equal result marks
  // at_end; event_end and parse_error use it to tell a real end, or the NUL cut, from a byte read
  // past a number.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    const bool same = a.at_ == b.at_;
    if (same && a.cursor_ != nullptr) a.cursor_->at_end = true;
    return same;
  }

 private:
  const char* at_ = nullptr;
  Reader::Cursor* cursor_ = nullptr;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a record in either form. In the object form a key picks the field (pending_), and seen_
// catches repeats and drives the missing-field check at close. In the array form values fill
// fields by position through read_.
class RecordFrame final : public Frame {
 public:
  RecordFrame(const RecordInfo& info, void* object, bool is_object)
      : info_(info), object_(object), is_object_(is_object), seen_(info.fields.size(), false) {}

  bool on_key(std::string& key, Reader& reader) override {
    // Reset before the search, so an unknown key leaves kSkip and its value is skipped; a repeated
    // known key fails at the key itself.
    pending_ = kSkip;
    for (std::size_t i = 0; i < info_.fields.size(); ++i) {
      if (info_.fields[i].key != key) continue;
      if (seen_[i]) return reader.fail(fmt::format("duplicate field `{}`", key));
      seen_[i] = true;
      pending_ = i;
      break;
    }
    return true;
  }

  bool on_scalar(Scalar& value, Reader& reader) override {
    std::size_t index = 0;
    if (!next_field(reader, index)) return false;
    if (index == kSkip) return true;
    const FieldSlot& f = info_.fields[index];
    // member turns the type-erased field descriptor into the member's address inside object_, and
    // that field's ops read the scalar into it.
    return f.ops->scalar(f.member(object_, f.field), value, reader);
  }

  bool on_open(bool object, Reader& reader) override {
    std::size_t index = 0;
    if (!next_field(reader, index)) return false;
    // The container under an unknown key is scanned by a SkipFrame that builds nothing.
    if (index == kSkip) return reader.open_skip();
    const FieldSlot& f = info_.fields[index];
    return f.ops->open(f.member(object_, f.field), object, reader);
  }

  Close on_close(Reader& reader) override {
    if (is_object_) {
      // Checked in declaration order, so with both `name` and `address` absent the error names
      // `name`.
      for (std::size_t i = 0; i < info_.fields.size(); ++i) {
        if (!seen_[i] && info_.fields[i].presence == Presence::required) {
          reader.fail(fmt::format("missing field `{}`", info_.fields[i].key));
          return Close::error;
        }
      }
      return Close::finished;
    }
    // Every field from read_ on must be defaulted. For fields (required, optional, defaulted) and
    // the array [x], read_ is 1 and field 1 is optional, so this fails with "invalid length 1".
    for (std::size_t i = read_; i < info_.fields.size(); ++i) {
      if (info_.fields[i].presence != Presence::defaulted) {
        reader.fail(fmt::format("invalid length {}, expected {}", read_, info_.length_text));
        return Close::error;
      }
    }
    return Close::finished;
  }

 private:
  static constexpr std::size_t kSkip = static_cast<std::size_t>(-1);

  bool next_field(Reader& reader, std::size_t& index) {
    if (is_object_) {
      index = pending_;
      return true;
    }
    // An element past the last field is reported at that element's first character rather than
    // where the lexer stands.
    if (read_ == info_.fields.size()) return reader.fail_at_value_start("trailing characters");
    index = read_++;
    return true;
  }

  const RecordInfo& info_;
  void* object_;
  bool is_object_;
  std::vector<bool> seen_;
  std::size_t pending_ = kSkip;
  std::size_t read_ = 0;
};

class SequenceFrame final : public Frame {
 public:
  SequenceFrame(const SequenceOps& ops, void* list) : ops_(ops), list_(list) {}
  bool on_key(std::string&, Reader&) override { return true; }
  bool on_scalar(Scalar& value, Reader& reader) override {
    // append makes room for one element and the element ops fill it; a nested container pushes its
    // own frame from inside open.
    return ops_.element->scalar(ops_.append(list_), value, reader);
  }
  bool on_open(bool object, Reader& reader) override { return ops_.element->open(ops_.append(list_), object, reader); }
  Close on_close(Reader&) override { return Close::finished; }

 private:
  const SequenceOps& ops_;
  void* list_;
};

class MapFrame final : public Frame {
 public:
  MapFrame(const MapOps& ops, void* map) : ops_(ops), map_(map) {}
  bool on_key(std::string& key, Reader&) override {
    key_ = std::move(key);
    return true;
  }
  bool on_scalar(Scalar& value, Reader& reader) override {
    // The key stored by on_key is moved into assign, which gives back the element's place.
    return ops_.element->scalar(ops_.assign(map_, std::move(key_)), value, reader);
  }
  bool on_open(bool object, Reader& reader) override {
    return ops_.element->open(ops_.assign(map_, std::move(key_)), object, reader);
  }
  Close on_close(Reader&) override { return Close::finished; }

 private:
  const MapOps& ops_;
  void* map_;
  std::string key_;
};

// Scans a value nobody reads: only its nesting is followed, nothing is kept.
class SkipFrame final : public Frame {
 public:
  bool on_key(std::string&, Reader&) override { return true; }
  bool on_scalar(Scalar&, Reader&) override { return true; }
  // Only the nesting inside the skipped value is counted, so on_close can tell an inner close from
  // the frame's own.
  bool on_open(bool, Reader&) override {
    ++nested_;
    return true;
  }
  Close on_close(Reader&) override {
    if (nested_ == 0) return Close::finished;
    --nested_;
    return Close::nested;
  }

 private:
  std::size_t nested_ = 0;
};

// Builds an untyped value; every container inside counts towards the depth cap.
class RawFrame final : public Frame {
 public:
  // The root is the destination open_raw has already made an empty object or array; it stays at
  // the bottom of open_.
  explicit RawFrame(nlohmann::json& root) { open_.push_back(&root); }
  bool on_key(std::string& key, Reader&) override {
    key_ = std::move(key);
    return true;
  }
  bool on_scalar(Scalar& value, Reader&) override {
    place() = scalar_to_value(value);
    return true;
  }
  bool on_open(bool object, Reader& reader) override {
    // Each container inside a raw value passes the depth cap and is released by the leave in
    // on_close; the outermost one was counted by push, and close_event releases it.
    if (!reader.enter()) return false;
    nlohmann::json& child = place();
    child = object ? nlohmann::json::object() : nlohmann::json::array();
    open_.push_back(&child);
    return true;
  }
  Close on_close(Reader& reader) override {
    open_.pop_back();
    // Popping the raw root finishes the frame; every other close is an inner one.
    if (open_.empty()) return Close::finished;
    reader.leave();
    return Close::nested;
  }

 private:
  // Where the next value goes. A container never grows while a child of it is open, so the
  // pointers to open containers stay valid.
  nlohmann::json& place() {
    nlohmann::json& top = *open_.back();
    // In an array a null is appended and then overwritten through the returned reference.
    if (top.is_array()) {
      top.push_back(nullptr);
      return top.back();
    }
    // In an object operator[] creates the member or replaces it, so a repeated key keeps its last
    // value.
    return top[std::move(key_)];
  }

  std::vector<nlohmann::json*> open_;
  std::string key_;
};

// nlohmann/json's message without its "[json.exception...] parse error at line L, column C: "
// prefix and without the echo of the token read (which may be long, or hold a secret).
std::string reader_message(const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  if (what.starts_with('[')) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  if (auto echo = what.find("; last read: "); echo != std::string_view::npos) what = what.substr(0, echo);
  return std::string(what);
}

}  // namespace

Reader::~Reader() = default;

std::optional<error::JsonError> Reader::run(Slot root) {
  root_ = root;
  // The parser would skip a byte-order mark; only blanks may stand before the value.
  if (text_.starts_with("\xEF\xBB\xBF")) {
    fail_at(1, "expected value");
    return error_;
  }
  // The parser takes NUL for the end of the text. It is handed the text up to the first NUL, and
  // running into that end is reported as the NUL it is.
  nul_ = text_.find('\0');
  const std::size_t end = nul_ == std::string_view::npos ? text_.size() : nul_;
  CountingIterator first(text_.data(), &cursor_);
  CountingIterator last(text_.data() + end, &cursor_);
  // Not strict: the trailing text is checked here, so its error points at its first character.
  const bool ok = nlohmann::json::sax_parse(first, last, this, nlohmann::json::input_format_t::json, false, false);
  if (error_) return error_;
  // The parse ended without a recorded failure but also without a whole root value; no position is
  // known here.
  if (!ok || !root_done_) return error::JsonError{"EOF while parsing a value", 0, 0};
  std::size_t at = last_event_end_;
  while (at < text_.size() && is_json_space(text_[at])) ++at;
  if (at < text_.size()) fail_at(at + 1, text_[at] == '\0' ? "unexpected NUL byte" : "trailing characters");
  return error_;
}

std::size_t Reader::event_end() const {
  // The lexer reads one byte past a number to see where it ends, unless the text ended there.
  if (in_number_ && !cursor_.at_end && cursor_.consumed > 0) return cursor_.consumed - 1;
  return cursor_.consumed;
}

bool Reader::fail_at(std::size_t end_offset, std::string description) {
  if (error_) return false;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end_offset && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = error::JsonError{std::move(description), line, end_offset - line_start};
  return false;
}

bool Reader::fail(std::string description) { return fail_at(event_end(), std::move(description)); }

bool Reader::fail_at_value_start(std::string description) {
  // Walks forward over blanks, commas and colons from the end of the previous event to the next
  // value's first character.
  std::size_t at = last_event_end_;
  while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ',' || text_[at] == ':')) ++at;
  return fail_at(at + 1, std::move(description));
}

bool Reader::invalid_type(const Scalar& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected));
}

bool Reader::invalid_container(bool object, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", object ? "map" : "sequence", expected));
}

bool Reader::invalid_value(const Scalar& value, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected));
}

bool Reader::enter() {
  // depth_ counts open counted containers; with the default 127 the 128th nested container fails
  // here.
  if (depth_ >= max_depth_) return fail("recursion limit exceeded");
  ++depth_;
  return true;
}

bool Reader::push(std::unique_ptr<Frame> frame, bool counts) {
  if (counts && !enter()) return false;
  frames_.push_back(FrameEntry{std::move(frame), counts});
  return true;
}

bool Reader::open_record(const RecordInfo& info, void* object, bool is_object) {
  return push(std::make_unique<RecordFrame>(info, object, is_object), true);
}
bool Reader::open_sequence(const SequenceOps& ops, void* list) {
  return push(std::make_unique<SequenceFrame>(ops, list), true);
}
bool Reader::open_map(const MapOps& ops, void* map) { return push(std::make_unique<MapFrame>(ops, map), true); }
bool Reader::open_raw(nlohmann::json& dest, bool is_object) {
  // The destination holds an empty container before any element arrives, so {} or [] already reads
  // whole.
  dest = is_object ? nlohmann::json::object() : nlohmann::json::array();
  return push(std::make_unique<RawFrame>(dest), true);
}
// A skip frame is pushed uncounted and never calls enter itself.
bool Reader::open_skip() { return push(std::make_unique<SkipFrame>(), false); }

bool Reader::scalar_event(Scalar value) {
  // The lexer reads one byte past a number; event_end() takes it back.
  in_number_ = value.kind == ScalarKind::signed_integer || value.kind == ScalarKind::unsigned_integer ||
               value.kind == ScalarKind::floating;
  bool ok = false;
  // No frame open: this scalar is the whole root value.
  if (frames_.empty()) {
    ok = root_.ops->scalar(root_.dest, value, *this);
    root_done_ = true;
  } else {
    ok = frames_.back().frame->on_scalar(value, *this);
  }
  // Set after the handler, so a failure inside it is placed through event_end, while the next
  // event and the trailing check start from here.
  last_event_end_ = event_end();
  in_number_ = false;
  return ok;
}

bool Reader::open_event(bool object) {
  const bool ok =
      frames_.empty() ? root_.ops->open(root_.dest, object, *this) : frames_.back().frame->on_open(object, *this);
  last_event_end_ = event_end();
  return ok;
}

bool Reader::close_event() {
  // Set before on_close so the trailing check in run starts just past the closing bracket.
  last_event_end_ = event_end();
  switch (frames_.back().frame->on_close(*this)) {
    case Frame::Close::error:
      return false;
    case Frame::Close::nested:
      return true;
    case Frame::Close::finished:
      break;
  }
  // Only frames pushed as counted give their depth back.
  if (frames_.back().counts) leave();
  frames_.pop_back();
  // Popping the last frame completes the root value that run checks for.
  if (frames_.empty()) root_done_ = true;
  return true;
}

bool Reader::null() { return scalar_event({.kind = ScalarKind::null}); }
bool Reader::boolean(bool b) { return scalar_event({.kind = ScalarKind::boolean, .boolean = b}); }
bool Reader::number_integer(std::int64_t i) {
  return scalar_event({.kind = ScalarKind::signed_integer, .signed_integer = i});
}
bool Reader::number_unsigned(std::uint64_t u) {
  return scalar_event({.kind = ScalarKind::unsigned_integer, .unsigned_integer = u});
}
bool Reader::number_float(double f, const std::string&) {
  // nlohmann/json 3.11 reports an overflowing number through parse_error; this guards the records
  // against an infinity should another version hand one on.
  if (!std::isfinite(f)) {
    // Marked as a number so event_end backs off the byte read past it.
    in_number_ = true;
    return fail("number out of range");
  }
  return scalar_event({.kind = ScalarKind::floating, .floating = f});
}
bool Reader::string(std::string& text) { return scalar_event({.kind = ScalarKind::string, .text = &text}); }

bool Reader::binary(nlohmann::json::binary_t&) { return fail("unexpected binary value"); }

bool Reader::start_object(std::size_t) { return open_event(true); }
bool Reader::start_array(std::size_t) { return open_event(false); }

bool Reader::key(std::string& value) {
  const bool ok = frames_.back().frame->on_key(value, *this);
  last_event_end_ = event_end();
  return ok;
}

bool Reader::end_object() { return close_event(); }
bool Reader::end_array() { return close_event(); }

bool Reader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
  // The lexer reached the end handed to it, which a NUL cut short; the NUL is reported at its own
  // place, column nul_ + 1 on a first line.
  if (nul_ != std::string_view::npos && cursor_.at_end) {
    in_number_ = false;
    return fail_at(nul_ + 1, "unexpected NUL byte");
  }
  std::string message = reader_message(ex);
  if (message.starts_with("number overflow")) {
    in_number_ = true;
    return fail("number out of range");
  }
  in_number_ = false;
  if (message.find("unexpected end of input") != std::string::npos) {
    // The part after "while parsing " ("array", "object" or other) picks which EOF message is
    // given.
    const auto context_at = message.find("while parsing ");
    std::string_view context =
        context_at == std::string::npos ? "value" : std::string_view(message).substr(context_at + 14);
    if (context.starts_with("array")) return fail("EOF while parsing a list");
    if (context.starts_with("object")) return fail("EOF while parsing an object");
    return fail("EOF while parsing a value");
  }
  if (message.find("invalid string: missing closing quote") != std::string::npos) {
    return fail("EOF while parsing a string");
  }
  if (message.find("unexpected ']'") != std::string::npos || message.find("unexpected '}'") != std::string::npos) {
    // The closing bracket is the last byte read; a comma before it (white space aside) is the fault.
    std::size_t at = cursor_.consumed == 0 ? 0 : cursor_.consumed - 1;
    while (at > 0 && is_json_space(text_[at - 1])) --at;
    if (at > 0 && text_[at - 1] == ',') return fail("trailing comma");
  }
  return fail(std::move(message));
}

std::string format_float(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // A failed conversion leaves the text empty.
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A whole value such as 3 gains ".0" so it reads as floating; "n" covers the "inf" and "nan"
  // texts.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string describe_unexpected(const Scalar& value) {
  switch (value.kind) {
    case ScalarKind::null:
      return "null";
    case ScalarKind::boolean:
      return fmt::format("boolean `{}`", value.boolean);
    case ScalarKind::signed_integer:
      return fmt::format("integer `{}`", value.signed_integer);
    case ScalarKind::unsigned_integer:
      return fmt::format("integer `{}`", value.unsigned_integer);
    case ScalarKind::floating:
      return fmt::format("floating point `{}`", format_float(value.floating));
    case ScalarKind::string:
      // The string is shown as JSON text, with bytes that are not UTF-8 replaced rather than
      // throwing.
      return fmt::format("string {}",
                         nlohmann::json(*value.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return "value";
}

nlohmann::json scalar_to_value(Scalar& value) {
  switch (value.kind) {
    case ScalarKind::null:
      return nullptr;
    case ScalarKind::boolean:
      return value.boolean;
    case ScalarKind::signed_integer:
      return value.signed_integer;
    case ScalarKind::unsigned_integer:
      return value.unsigned_integer;
    case ScalarKind::floating:
      return value.floating;
    case ScalarKind::string:
      // The string's content is moved out of the parser's buffer rather than copied.
      return std::move(*value.text);
  }
  return nullptr;
}

}  // namespace kyv::json::detail
