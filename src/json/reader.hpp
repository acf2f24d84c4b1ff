#pragma once
// The event-driven core of the strict reader: nlohmann/json's SAX parser feeds typed slots and
// container frames. Codecs (json/codec.hpp) build on it; callers use json/json.hpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "json/record.hpp"

namespace kyv::json {

// Most arrays and objects open at once in the values read (the record itself included).
inline constexpr std::size_t kDefaultMaxDepth = 127;

namespace detail {

enum class ScalarKind : unsigned char { null, boolean, signed_integer, unsigned_integer, floating, string };

// One scalar event. `text` is the string's content, which a reader may move out.
struct Scalar {
  ScalarKind kind = ScalarKind::null;
  bool boolean = false;
  std::int64_t signed_integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string* text = nullptr;
};

class Reader;

// What one typed destination does with a value: a scalar, or a container that opens.
struct SlotOps {
  bool (*scalar)(void* dest, Scalar& value, Reader& reader);
  bool (*open)(void* dest, bool object, Reader& reader);
};

struct Slot {
  void* dest = nullptr;
  const SlotOps* ops = nullptr;
};

// One field of a record, type-erased for the reader.
struct FieldSlot {
  std::string_view key;
  Presence presence;
  const SlotOps* ops;
  void* (*member)(void* object, const void* field);
  const void* field;
};

struct RecordInfo {
  std::string type_text;    // "struct X"
  std::string length_text;  // "struct X with N elements"
  std::vector<FieldSlot> fields;
};

// A list or map destination: make room for one more element and hand back where it lives.
struct SequenceOps {
  void* (*append)(void* list);
  const SlotOps* element;
};
struct MapOps {
  void* (*assign)(void* map, std::string&& key);
  const SlotOps* element;
};

// A container being read. Frames live on the reader's stack (heap memory), never on the call stack.
class Frame {
 public:
  enum class Close : unsigned char { error, nested, finished };
  virtual ~Frame() = default;
  virtual bool on_key(std::string& key, Reader& reader) = 0;
  virtual bool on_scalar(Scalar& value, Reader& reader) = 0;
  virtual bool on_open(bool object, Reader& reader) = 0;
  // The innermost open container ended; `finished` when it was this frame's own.
  virtual Close on_close(Reader& reader) = 0;
};

class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Reads the whole text as one value into `root`; the first failure met is the answer.
  [[nodiscard]] std::optional<error::JsonError> run(Slot root);

  // Failures raised by codecs and frames. Each records the error and answers false.
  bool fail(std::string description);
  bool fail_at_value_start(std::string description);
  bool invalid_type(const Scalar& value, std::string_view expected);
  bool invalid_container(bool object, std::string_view expected);
  bool invalid_value(const Scalar& value, std::string_view expected);

  // A container opens for a destination: push the frame that reads it.
  bool open_record(const RecordInfo& info, void* object, bool is_object);
  bool open_sequence(const SequenceOps& ops, void* list);
  bool open_map(const MapOps& ops, void* map);
  bool open_raw(nlohmann::json& dest, bool is_object);
  bool open_skip();

  // Depth accounting for frames that hold nested containers themselves.
  bool enter();
  void leave() { --depth_; }

  // nlohmann/json SAX interface.
  bool null();
  bool boolean(bool value);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& text);
  bool string(std::string& value);
  bool binary(nlohmann::json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& value);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex);

  // Where the iterator stands; shared with the counting iterator.
  struct Cursor {
    std::size_t consumed = 0;
    bool at_end = false;
  };

 private:
  bool scalar_event(Scalar value);
  bool open_event(bool object);
  bool close_event();
  bool push(std::unique_ptr<Frame> frame, bool counts);
  // Offset just past the last character that belongs to the current event.
  [[nodiscard]] std::size_t event_end() const;
  bool fail_at(std::size_t end_offset, std::string description);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  Cursor cursor_;
  bool in_number_ = false;
  std::size_t nul_ = std::string_view::npos;  // the first NUL byte of the text
  std::size_t last_event_end_ = 0;
  Slot root_;
  bool root_done_ = false;
  struct FrameEntry {
    std::unique_ptr<Frame> frame;
    bool counts;
  };
  std::vector<FrameEntry> frames_;
  std::optional<error::JsonError> error_;
};

// Texts of the reader's messages.
[[nodiscard]] std::string describe_unexpected(const Scalar& value);
[[nodiscard]] std::string format_float(double value);
[[nodiscard]] nlohmann::json scalar_to_value(Scalar& value);

}  // namespace detail
}  // namespace kyv::json
