/*
 * Writes compact JSON into a string. appendJsonString quotes one string and escapes it. JsonWriter
 * builds nested objects and arrays by appending to out_. Every call that writes a value or key
 * first runs beforeValue, which reads the per-container flag stack hasMembers_ and the afterKey_
 * flag to decide whether a comma goes first. Callers must pair each begin with its end and follow
 * each key with exactly one value.
 */
#include "util/json_write.hpp"

#include "util/utf.hpp"

namespace zintra::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned value) {
    out += "\\u";
    out += kHex[(value >> 12) & 0xF];
    out += kHex[(value >> 8) & 0xF];
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        // ASCII bytes are handled one at a time without decoding.
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<':
                case '>':
                case '&': appendEscape(out, c); break;
                default:
                    if (c < 0x20) {
                        appendEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        const auto r = decodeUtf8(text);
        if (!r.valid) {
            out += "\\ufffd";
        } else if (r.rune == 0x2028 || r.rune == 0x2029) {
            appendEscape(out, r.rune);
        } else {
            // Valid multibyte sequences are copied as their original bytes.
            out.append(text.substr(0, r.size));
        }
        text.remove_prefix(r.size);
    }
    out += '"';
}

// Example: beginObject, key "a", integer 1, key "b". Key a sets the top flag. Integer 1 only
// clears afterKey_. Key b sees the flag and writes the comma, giving {"a":1,"b":.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMembers_.empty()) {
        if (hasMembers_.back()) out_ += ',';
        hasMembers_.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    hasMembers_.push_back(false);
    return *this;
}

// No beforeValue here: the comma for this container was already written when it began.
JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    hasMembers_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    hasMembers_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    hasMembers_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJsonString(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    beforeValue();
    appendJsonString(out_, value);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

}  // namespace zintra::util
