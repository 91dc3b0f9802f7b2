#pragma once
// Compact JSON writer with the house rules: no white space, members written in
// the order the caller gives (maps: ascending key order, records: field
// order), "<", ">", "&", U+2028 and U+2029 escaped as \u003c, \u003e, \u0026,
// \u2028 and \u2029, and every invalid UTF-8 byte written as \ufffd.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::util {

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view value);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& boolean(bool value);

    // Shorthands for one object member.
    JsonWriter& stringField(std::string_view name, std::string_view value) { return key(name).string(value); }
    JsonWriter& intField(std::string_view name, std::int64_t value) { return key(name).integer(value); }
    JsonWriter& boolField(std::string_view name, bool value) { return key(name).boolean(value); }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();

    std::string out_;
    std::vector<bool> hasMembers_;  // one entry per open object or array
    bool afterKey_ = false;
};

}  // namespace zintra::util
