#include "harness/json.h"

namespace {

struct Reader {
  std::string_view s;
  std::size_t at = 0;

  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  }
  bool take(char c) {
    blanks();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s.substr(at, w.size()) != w) return false;
    at += w.size();
    return true;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | cp >> 18);
      out += char(0x80 | (cp >> 12 & 0x3F));
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex(s[at++]);
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      if (at >= s.size()) return false;
      const char c = s[at++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) return false;
      const char e = s[at++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }
  bool number(std::string& out) {
    const std::size_t from = at;
    if (at < s.size() && s[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits || (s[digits] == '0' && at - digits > 1)) return false;
    if (at < s.size() && s[at] == '.') {
      const std::size_t f = ++at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == f) return false;
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      const std::size_t e = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == e) return false;
    }
    out = s.substr(from, at - from);
    return true;
  }
  bool value(Json& v, int depth) {
    if (depth > 64) return false;
    blanks();
    if (at >= s.size()) return false;
    const char c = s[at];
    if (c == '{') {
      v.type = Json::Type::object;
      ++at;
      if (take('}')) return true;
      do {
        std::string key;
        blanks();
        if (!string(key) || !take(':')) return false;
        Json member;
        if (!value(member, depth + 1)) return false;
        v.members.emplace_back(std::move(key), std::move(member));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      v.type = Json::Type::array;
      ++at;
      if (take(']')) return true;
      do {
        Json item;
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      v.type = Json::Type::string;
      return string(v.text);
    }
    if (word("true") || word("false")) {
      v.type = Json::Type::boolean;
      v.boolean = s[at - 1] == 'e' && s[at - 2] == 'u';
      return true;
    }
    if (word("null")) return true;
    v.type = Json::Type::number;
    return number(v.text);
  }
};

}  // namespace

const Json* Json::get(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

std::optional<std::uint64_t> Json::as_u64() const {
  if (type != Type::number || text.empty() || text[0] == '-') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = unsigned(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<Json> parse_json(std::string_view text) {
  Reader r{text};
  Json v;
  if (!r.value(v, 0)) return std::nullopt;
  r.blanks();
  if (r.at != text.size()) return std::nullopt;
  return v;
}
