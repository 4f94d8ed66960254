/*
 * Turns a Json tree into text. write() walks the tree recursively and appends to one string,
 * sending keys and string values through writeString(), which escapes them and replaces bytes that
 * are not UTF-8. dump() starts that walk at level 0, and line() reworks dump()'s text, so both
 * forms come from the same writer.
 */
#include "Json.h"

#include <algorithm>

namespace ctl {

namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when it is not one.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. The bytes C0 80 give
    // cp 0, below min 0x80, so they are refused; E2 82 AC gives 0x20AC and passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void writeString(std::string& out, const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8Length(s, i);
            if (n == 0) {
                // Each bad byte gets its own U+FFFD, and reading resumes at the very next byte, so
                // a valid character after it is kept. A string ending in the cut-off pair E2 82
                // yields two of them.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}   // namespace

Json& Json::operator[](const std::string& key) {
    // Anything that is not already an object is replaced by an empty one, its old value lost.
    if (m_type != Type::Object) *this = object();
    const auto at = std::lower_bound(m_members.begin(), m_members.end(), key,
                                     [](const auto& m, const std::string& k) { return m.first < k; });
    if (at != m_members.end() && at->first == key) return at->second;
    // Inserting at the lower bound keeps the members sorted, which the search above relies on. A
    // later insertion may move the members, so don't keep the returned reference across one.
    return m_members.insert(at, {key, Json()})->second;
}

void Json::append(Json value) {
    if (m_type != Type::Array) *this = array();
    m_items.push_back(std::move(value));
}

void Json::write(std::string& out, int indent) const {
    const std::string inner(4 * static_cast<std::size_t>(indent + 1), ' ');
    switch (m_type) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += m_int ? "true" : "false"; return;
    case Type::Int: out += std::to_string(m_int); return;
    case Type::String: writeString(out, m_string); return;
    case Type::Array:
        out += "[\n";
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            out += inner;
            m_items[i].write(out, indent + 1);
            out += i + 1 < m_items.size() ? ",\n" : "\n";
        }
        break;
    case Type::Object:
        out += "{\n";
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            out += inner;
            writeString(out, m_members[i].first);
            out += ": ";
            m_members[i].second.write(out, indent + 1);
            out += i + 1 < m_members.size() ? ",\n" : "\n";
        }
        break;
    }
    // Only arrays and objects get here; scalars have returned already. The closing bracket stands
    // at the container's own level, one less than its elements.
    out += std::string(4 * static_cast<std::size_t>(indent), ' ');
    out += m_type == Type::Array ? ']' : '}';
}

std::string Json::line() const {
    // Strings are written escaped, so every raw newline of dump() is layout.
    const std::string text = dump();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        // The line break after a comma becomes one space, the others vanish: an object of a and b
        // gives {"a": 1, "b": 2}, an empty array [].
        if (!out.empty() && out.back() == ',') out += ' ';
    }
    return out;
}

std::string Json::dump() const {
    std::string out;
    write(out, 0);
    out += '\n';
    return out;
}

}   // namespace ctl
