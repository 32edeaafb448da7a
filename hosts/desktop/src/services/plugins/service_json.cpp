// The NuValue-to-JSON writer of the service registry.
#include <charconv>
#include <cmath>

#include "services/plugins/service_registry.h"

namespace services {

// Appends straight into the caller's string, so one buffer serves a whole document and object keys
// go through the same escaping as string values.
void jsonEscape(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Unsigned on purpose: where plain char is signed, UTF-8 bytes from 0x80 up would be
        // negative, pass the test below 0x20 and be mangled as control characters.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Recurses for containers on the same output string. Every kind handled must append exactly one
// JSON value, since the array and object loops place commas and colons without checking what was
// written between them.
void toJson(std::string& out, const NuValue& value) {
    switch (value.kind()) {
        case NuValue::kNull:
        case NuValue::kPointer:
        case NuValue::kText:  // made for scripts only; no service is handed one
            out += "null";
            break;
        case NuValue::kBool:
            out += value.get<bool>() ? "true" : "false";
            break;
        case NuValue::kInt:
            out += std::to_string(value.get<int32_t>());
            break;
        case NuValue::kDouble: {
            const double d = value.get<double>();
            // JSON has no spelling for NaN or infinity, and to_chars would write "nan" or "inf",
            // which a parser rejects.
            if (!std::isfinite(d)) {
                out += "null";
                break;
            }
            // The shortest form of a double needs at most 24 characters. to_chars ignores the
            // locale and writes no terminator, so the text is appended by range; 2.0 comes out as
            // "2".
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, ec == std::errc() ? end : buf);
            break;
        }
        case NuValue::kString:
            jsonEscape(out, value.get<std::string>());
            break;
        case NuValue::kArray: {
            out.push_back('[');
            bool first = true;
            for (const NuValue& element : value.get<NuValue::Array>()) {
                if (!first) out.push_back(',');
                first = false;
                toJson(out, element);
            }
            out.push_back(']');
            break;
        }
        case NuValue::kObject: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.get<NuValue::Object>()) {
                if (!first) out.push_back(',');
                first = false;
                jsonEscape(out, key);
                out.push_back(':');
                toJson(out, member);
            }
            out.push_back('}');
            break;
        }
        case NuValue::kBytes: {
            out.push_back('[');
            bool first = true;
            for (uint8_t byte : value.get<NuValue::Bytes>()) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string(byte);
            }
            out.push_back(']');
            break;
        }
        case NuValue::kError:
            // Only the message survives; a reader can't tell an error from a plain string.
            jsonEscape(out, value.get<NuError>().message);
            break;
        case NuValue::kJson: {
            const std::string& text = value.get<NuJson>().text;
            // The text is spliced in unquoted, so it must already be one complete JSON value.
            // Empty text becomes null because nothing at all would break an enclosing array or
            // object.
            out += text.empty() ? "null" : text;
            break;
        }
    }
}

}  // namespace services
