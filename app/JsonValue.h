#pragma once

// A small reader of JSON text (RFC 8259), enough for the output of system tools such as
// `nft -j`. Values are read whole into a tree; numbers are kept as doubles.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva {

class JsonValue {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }

    bool AsBool() const { return bool_; }
    double AsNumber() const { return number_; }
    const std::string& AsString() const { return string_; }
    const std::vector<JsonValue>& Items() const { return items_; }  // array elements
    // Object members in the order of the text; a repeated key keeps its last value.
    const std::vector<std::pair<std::string, JsonValue>>& Members() const { return members_; }

    // The member `key` of an object; nullptr when absent or not an object.
    const JsonValue* Find(std::string_view key) const;
    // The text of member `key` when it is a string, else empty.
    std::string StringAt(std::string_view key) const;

    // Nothing when `text` is not one whole JSON value (blanks around it allowed), or when
    // it nests deeper than `maxDepth`.
    static std::optional<JsonValue> Parse(std::string_view text, int maxDepth = 64);

  private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace zorva
