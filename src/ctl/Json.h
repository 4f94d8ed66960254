#pragma once
// A small JSON document for tq38ctl's output: null, true/false, integers,
// strings, arrays and objects. Object members are kept sorted by key. The
// text is indented by four spaces a level, "key": value, and a document ends
// with a newline. Strings are written as UTF-8; bytes that are not UTF-8 are
// written as U+FFFD. Plain C++.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ctl {

class Json {
public:
    enum class Type { Null, Bool, Int, String, Array, Object };

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : m_type(Type::Bool), m_int(b ? 1 : 0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Json(T n) : m_type(Type::Int), m_int(static_cast<long long>(n)) {}
    Json(const char* s) : m_type(Type::String), m_string(s) {}
    Json(std::string s) : m_type(Type::String), m_string(std::move(s)) {}

    static Json array() { return Json(Type::Array); }
    static Json object() { return Json(Type::Object); }

    Type type() const { return m_type; }
    // Members of an object: an absent key is added as null (a null value becomes an object).
    Json& operator[](const std::string& key);
    // Elements of an array (a null value becomes an array).
    void append(Json value);
    // True for an empty array or object, and for null.
    bool empty() const {
        return m_items.empty() && m_members.empty() && m_type != Type::Bool && m_type != Type::Int &&
               m_type != Type::String;
    }

    // The indented text of a document, ending with a newline.
    std::string dump() const;
    // The same on one line without its newline (a line of JSON Lines).
    std::string line() const;

private:
    explicit Json(Type t) : m_type(t) {}
    void write(std::string& out, int indent) const;

    Type m_type = Type::Null;
    long long m_int = 0;
    std::string m_string;
    std::vector<Json> m_items;
    std::vector<std::pair<std::string, Json>> m_members;   // sorted by key
};

}   // namespace ctl
